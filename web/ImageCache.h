// The banner's image cache: the last use of every cached advertisement image, kept in the
// machine's registry (HKEY_LOCAL_MACHINE\SOFTWARE\Varnholt OnLine\AdBanner\Images, one string
// value per image, named by its full path), and the clean-up that deletes images unused for
// "Image Day Limit" days and keeps, newest first, no more than "Image Disk Limit" bytes.
//
// The banner records a use at every change of advertisement, up to ten times a second, so the
// records are held back and written at most once per Settings::imageUseFlushMs (and when the
// banner stops, before a clean-up, and at exit).
//
// Threads: any thread (the UI thread records, a banner worker cleans); one mutex guards the
// records held back, and the registry store guards itself.
#pragma once

#include "platform/Registry.h"
#include "web/WinInet.h"

#include <ctime>
#include <string>

// The key of the cache's settings: HKEY_LOCAL_MACHINE\SOFTWARE\Varnholt OnLine\AdBanner.
vnw::RegKey AdBannerKey();
// Its sub-key "Images".
vnw::RegKey ImageUseKey();

// Records now as the last use of the image at path. Failures are silent.
void RecordImageUse(const std::string& path);
// Writes the uses held back.
void FlushImageUse();

// At most once a calendar day unless forced: maxBytes -1 takes "Image Disk Limit" (1048576 when
// missing). Only regular files directly inside cacheDir (default AdCacheDir()) are deleted; a
// record of any other path is dropped and its file left alone. Without access to the keys it
// does nothing.
void CleanImageCache(int maxBytes, BOOL force);
void CleanImageCache(int maxBytes, BOOL force, const std::string& cacheDir);

// "%m/%d/%Y %H:%M:%S" in local time, and its reading: month/day/year hour:minute:second, one
// separator between numbers; an empty text is 1/1/1970 0:00:00.
std::string FormatCacheTime(std::time_t time);
std::time_t ParseCacheTime(const std::string& text);
