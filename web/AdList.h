// The advertisement list "AdBanner.adl" and the request that fetches it and the images: the
// entry record (CAdEntry), the profile reader it is read through (CProfileReader), the parse of
// an entry's keys, the server query with its URL encoding and the machine id, and the banner's
// list side (CAdBannerList), which fetches the list (following the new sources it names) into
// the cache folder and parses it.
//
// Threads: CAdEntry and CProfileReader belong to one thread at a time. CAdBannerList is driven
// by one banner worker at a time (the list task, then each image download); its owner reads
// the parsed entries only after that worker has handed them over, and may set m_bAbort from
// any thread. The free functions may be called from any thread.
#pragma once

#include "platform/ProfileFile.h"
#include "web/BannerHelpers.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The banner's fixed texts.
namespace adtext {
inline constexpr const char* kPlayerId = "?playerId=";
inline constexpr const char* kGameId = "&gameId=";
inline constexpr const char* kSponsorUrl = "sponserUrl=";
inline constexpr const char* kFile = "File%02d";
inline constexpr const char* kSrcPath = "SrcPath%02d";
inline constexpr const char* kDate = "Date%02d";
inline constexpr const char* kTime = "Time%02d";
inline constexpr const char* kURL = "URL%02d";
inline constexpr const char* kPopupText = "PopupText%02d";
inline constexpr const char* kAppendInfo = "AppendInfo%02d";
inline constexpr const char* kBackgroundColor = "BackgroundColor%02d";
inline constexpr const char* kVisibleTime = "VisibleTime%02d";
inline constexpr const char* kSize = "Size%02d";
inline constexpr const char* kAdListSection = "AdList";
inline constexpr const char* kNewSourceSection = "NewSourcePath";
inline constexpr const char* kNewSourceKey = "AdBanner";
inline constexpr const char* kBrowserFailCaption = "Unable to start browser";
inline constexpr const char* kListName = "AdBanner.adl";
inline constexpr const char* kAnonymousPlayer = "Anonymous";
inline constexpr const char* kFtpUser = "anonymous";
inline constexpr const char* kSoftware = "SOFTWARE";
inline constexpr const char* kCompany = "Varnholt OnLine";
inline constexpr const char* kAdBanner = "AdBanner";
inline constexpr const char* kImages = "Images";
inline constexpr const char* kLastCleanUp = "Last Clean Up";
inline constexpr const char* kImageDiskLimit = "Image Disk Limit";
inline constexpr const char* kImageDayLimit = "Image Day Limit";
inline constexpr const char* kMachineID = "MachineID";
} // namespace adtext

// One advertisement of the list.
struct CAdEntry {
    std::string m_strFile;
    std::string m_strSrcPath; // ends in '/'
    std::string m_strURL; // empty: not clickable
    std::string m_strPopupText; // empty: no pop-up
    BOOL m_bAppendInfo = FALSE;
    std::time_t m_tDateTime = 0; // Date and Time of the current image, local time
    BOOL m_bExamined = FALSE; // the cached copy was looked at since the list was loaded
    int m_nVisibleTime = 0; // ms
    uint32_t m_crBackground = 0xFFFFFFFF; // 0x00BBGGRR; 0xFFFFFFFF none
    int m_nX = CORNER_NONE; // tile position in the image, or both the same CORNER_* code
    int m_nY = CORNER_NONE;
    int m_nTileSize = 1; // 1, 2, 4 or 8
    int m_nSize = 0; // exact size of the image file, bytes
};

// Reads keys of one section of a profile file with the Win32 profile rules (platform's
// ProfileFile). The reader's own file is read once and kept; a call naming another file reads
// that one afresh.
class CProfileReader {
public:
    explicit CProfileReader(std::string fileName = "", std::string section = "");
    // A reader over text already in memory, as if it were its own file's content.
    static CProfileReader FromText(std::string_view text, std::string section);
    virtual ~CProfileReader() = default;

    // Values longer than 1023 bytes are cut, as the 1024-byte buffer did. Without a file (no
    // name) every key reads as its default.
    std::string GetString(const char* key, const char* defaultValue, const char* section = nullptr,
        const char* file = nullptr) const;
    // Leading decimal digits; a key present without digits gives 0, a missing key the default.
    int GetInt(
        const char* key, int defaultValue, const char* section = nullptr, const char* file = nullptr) const;
    // "TRUE", "T", "YES", "Y" (any case) or exactly "1" are TRUE, every other value FALSE.
    BOOL GetBool(
        const char* key, BOOL defaultValue, const char* section = nullptr, const char* file = nullptr) const;

    const std::string& FileName() const { return m_strFileName; }
    const std::string& Section() const { return m_strSection; }

private:
    // The file to read, or none; other holds a file read for this one call.
    const vnw::ProfileFile* FileFor(const char* file, std::optional<vnw::ProfileFile>& other) const;

    std::string m_strFileName;
    std::string m_strSection;
    mutable std::optional<vnw::ProfileFile> m_file;
};

// BackgroundColor: "r,g,b" sets the colour; a value beginning with "(" sets a tile, "(UL)",
// "(UR)", "(LL)" or "(LR)" or "(x,y)", with an optional ",n" size after the ")"; empty sets
// nothing. The entry should hold the defaults (no colour, no tile, size 1) before.
void ParseBackgroundColor(const std::string& value, CAdEntry& entry);
// Date "month/day/year" and Time "hour:minute" as local time, seconds 0; a year below 1900
// counts from 1900, and one still before 1995 a century later (97 is 1997, 03 is 2003).
std::time_t ParseAdDateTime(const std::string& date, const std::string& time);
// The entries of the list: counted until the first empty "File%02d" (at most
// Settings::adListMaxEntries), then each filled from its keys.
std::vector<CAdEntry> ReadAdEntries(const CProfileReader& reader);

// Every byte other than A-Z, a-z and 0-9 becomes "%XX" (upper-case hex), in place.
void UrlEncode(std::string& text);
// HKEY_LOCAL_MACHINE\SOFTWARE\Varnholt OnLine, value "MachineID" (at most 259 bytes); "" when
// missing.
std::string GetMachineID();

// The folder of the banner's cache: Settings::adCacheDir, else
// $XDG_CACHE_HOME/VarnholtNW/vhlcache, else ~/.cache/VarnholtNW/vhlcache, else
// <temp>/VarnholtNW-<uid>/vhlcache (the first folder made 0700); it ends in '/'. "" when the
// temporary folder is a link or not the user's own: the banner then has no list and no images.
std::string AdCacheDir();
// The advertisement server's request URL: httpHost (with httpPort when not 80) and adServerPath.
std::string AdServerURL();

// The list side of the banner: what it needs to fetch and parse the list.
class CAdBannerList {
public:
    // Creates the cache folder (an existing one is no error).
    CAdBannerList();
    virtual ~CAdBannerList() = default;
    CAdBannerList(const CAdBannerList&) = delete;
    CAdBannerList& operator=(const CAdBannerList&) = delete;

    // Fetches and parses the list into m_pAds / m_nAdCount; always TRUE (also without a list).
    BOOL LoadAdList();
    // Downloads the list, following the new sources it names; always TRUE. A source already
    // fetched in this call, or more than Settings::adListMaxFetches fetches, end the chain.
    // When the last download failed, no list is left behind.
    BOOL FetchAdList();
    // One download into the cache folder with the server query.
    BOOL DownloadFile(const std::string& url, const std::string& fileName);
    std::string GetServerQuery() const;

    std::string m_strUserName;
    std::string m_strGameId;
    std::string m_strSku;
    std::string m_strListName = adtext::kListName;
    std::string m_strListSourceURL; // kept for later starts once a new source was followed
    std::string m_strAdServerURL;
    std::string m_strListPath;
    std::string m_strCacheDir; // ends in '/'
    std::string m_strFtpUser = adtext::kFtpUser;
    std::string m_strFtpPassword;
    std::atomic<BOOL> m_bAbort {FALSE}; // every download fails while it is set

    std::unique_ptr<CAdEntry[]> m_pAds;
    int m_nAdCount = 0;
};
