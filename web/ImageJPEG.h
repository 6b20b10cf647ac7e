// JPEG files through libjpeg: read into an 8-bit image, grey with 256 grey steps or colour
// quantised to at most 128 palette colours; saved as baseline RGB at quality m_nQuality.
//
// libjpeg reports a fatal error by calling its error exit, which here jumps back into the
// reading or saving function: those functions hold no object with a destructor while libjpeg
// runs, and nothing is thrown through libjpeg. libjpeg's own messages are never printed.
//
// Threads: one thread at a time per image; images on different threads are independent.
#pragma once

#include "web/ImageImpl.h"

#include <cstdio>

class CImageJPEG : public CImageFileImpl {
public:
    explicit CImageJPEG(std::string path = {})
        : CImageFileImpl(std::move(path))
    {
    }

    // False (and no DIB) when the file cannot be opened, is not a JPEG libjpeg can decode, or
    // would be larger than the settings' image limits.
    bool ReadFile(const std::string& path) override;
    bool SaveFile(const std::string& path) override;

    // ReadFile's work on an open stream; the stream stays open.
    bool ReadStream(std::FILE* file);
    // SaveFile's work on an open stream; the stream stays open.
    bool WriteStream(std::FILE* file);

    int GetQuality() const { return m_nQuality; }
    void SetQuality(int quality) { m_nQuality = quality; }

private:
    // Kept out of the reading function, which must hold no object with a destructor.
    bool SetGreyPalette();

    int m_nQuality = 30;
};
