// BMP files: read through ReadDIBFile, saved through WriteDIBFile.
//
// Threads: one thread at a time.
#pragma once

#include "web/ImageImpl.h"

#include <cstdio>

class CImageBMP : public CImageFileImpl {
public:
    explicit CImageBMP(std::string path = {})
        : CImageFileImpl(std::move(path))
    {
    }

    // Reads the file; a table of colours becomes the image's palette (flags 3). On failure the
    // image has no DIB.
    bool ReadFile(const std::string& path) override;
    // Writes the colour table back as colours, then the file.
    bool SaveFile(const std::string& path) override;

    // ReadFile's work on an open stream at its current position.
    bool ReadStream(std::FILE* file);

private:
    bool TakeDIB(DibBlock dib);
};
