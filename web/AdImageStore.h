// The banner's decoded advertisement images. A file is decoded on the store's worker thread,
// never on the UI thread, cut down to the part of it that the banner's area shows, and kept
// for its later showings until the file changes. The kept images together stay under
// Settings::adImageKeepBytes; the least recently shown go first.
//
// Threads: the banner's UI thread calls every member; the destructor may run on any thread
// but the worker's. The worker shares only the store's inner state, under its mutex. Stop (and
// the destructor) ends the decode in flight through the worker's stop token and waits for it.
#pragma once

#include "platform/WorkerThread.h"
#include "web/Image.h"

#include <cstdint>
#include <memory>
#include <string>

class CAdImageStore {
public:
    enum class State {
        Ready, // the image is there
        Pending, // its decode was asked for or runs
        Failed, // the file is missing or is no image the banner can read
    };
    struct Lookup {
        State state = State::Failed;
        // Ready: the image. Pending: an earlier cut of the same file for a smaller area, or null.
        std::shared_ptr<const CImage> image;
    };
    CAdImageStore();
    ~CAdImageStore();
    CAdImageStore(const CAdImageStore&) = delete;
    CAdImageStore& operator=(const CAdImageStore&) = delete;

    // The image of path for an area of width x height; a decode is asked for when none is kept
    // for the file as it is now (its size and time) or the kept cut is smaller than the area.
    Lookup Get(const std::string& path, int width, int height);
    // Asks for the decode as Get does, behind the decodes Get asked for; nothing for a missing file.
    void Prefetch(const std::string& path, int width, int height);
    // Whether Get would answer Pending.
    bool IsPending(const std::string& path) const;
    // Drops what is kept of path: the file was replaced.
    void Forget(const std::string& path);
    // Ends the decode in flight, waits up to waitMs for the worker (then gives up on it) and
    // drops every kept image. The store can be used again afterwards.
    void Stop(int waitMs);

    // The bytes of the kept images, and the decodes made since the last Stop (tests).
    int64_t KeptBytes() const;
    int Decodes() const;

private:
    struct Inner;
    Lookup Ask(const std::string& path, int width, int height, bool first);

    std::shared_ptr<Inner> m_inner;
    vnw::WorkerThread m_worker;
};
