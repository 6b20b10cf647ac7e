/*
 * Decodes JPEG streams into 8-bit palette DIBs and encodes a DIB back as three-component RGB. The
 * path-taking methods own the FILE and call the stream methods, which do the libjpeg work and
 * leave the stream open. Every fatal libjpeg error, and on reading a worker's stop request too,
 * lands in the setjmp branch of the running stream method, which destroys the codec state and
 * returns false. Both directions flip the rows, since libjpeg counts from the top and the DIB from
 * the bottom.
 */
#include "web/ImageJPEG.h"

#include "platform/Settings.h"
#include "platform/WorkerThread.h"

#include <csetjmp>
#include <cstring>

#include <jpeglib.h>

namespace {

// The manager must stay the first member: JumpBack gets only a pointer to it and casts that to the
// whole struct.
struct JumpingErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void JumpBack(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JumpingErrors*>(cinfo->err)->jump, 1);
}

// Warnings about recoverable damage do not stop the decoder, so they are simply dropped here.
void Quiet(j_common_ptr)
{
}

// A decode on a worker thread ends early once the worker is asked to stop: libjpeg looks at
// its progress monitor between passes and rows, also while it reads a whole picture ahead.
struct StopWatch {
    jpeg_progress_mgr manager;
    JumpingErrors* errors;
};

void StopIfAsked(j_common_ptr cinfo)
{
    // Jumps to the same target as a decode error, so a stopped read also returns false with no
    // DIB. Saving installs no monitor and runs to its end.
    if (vnw::WorkerThread::CurrentStopToken().stop_requested())
        std::longjmp(reinterpret_cast<StopWatch*>(cinfo->progress)->errors->jump, 1);
}

void InstallErrors(JumpingErrors& errors)
{
    // Fills in every default handler, so the two replacements must come after it.
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JumpBack;
    errors.manager.output_message = Quiet;
}

bool FitsLimits(JDIMENSION width, JDIMENSION height, int components)
{
    const vnw::Settings& s = vnw::GetSettings();
    if (width == 0 || height == 0 || width > static_cast<JDIMENSION>(s.imageMaxSide)
        || height > static_cast<JDIMENSION>(s.imageMaxSide))
        return false;
    return vnw::DibRowBytes(width, components * 8) * height
        <= static_cast<std::uint64_t>(s.imageMaxPixelBytes);
}

} // namespace

bool CImageJPEG::ReadFile(const std::string& path)
{
    if (!UsePath(path)) {
        FreeImage();
        return false;
    }
    std::FILE* file = std::fopen(m_strFileName.c_str(), "rb");
    if (!file) {
        FreeImage();
        return false;
    }
    const bool ok = ReadStream(file);
    std::fclose(file);
    return ok;
}

bool CImageJPEG::ReadStream(std::FILE* file)
{
    // Freed before the stream is checked, so the previous picture is gone after any failure.
    FreeImage();
    if (!file)
        return false;
    jpeg_decompress_struct cinfo;
    JumpingErrors errors;
    StopWatch stop;
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&stop, 0, sizeof stop);
    InstallErrors(errors);
    // Set before jpeg_create_decompress, because creation itself can already report an error.
    cinfo.err = &errors.manager;
    stop.manager.progress_monitor = StopIfAsked;
    stop.errors = &errors;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        FreeImage();
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // Creation clears the struct apart from the error manager, so the monitor can only be attached
    // afterwards.
    cinfo.progress = &stop.manager;
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    // Either way a pixel becomes one byte: a grey sample or a palette index.
    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    if (!grey) {
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = 128;
    }
    // A few bytes can announce a picture of 65500 x 65500: refuse it before libjpeg allocates.
    jpeg_calc_output_dimensions(&cinfo);
    if (!FitsLimits(cinfo.output_width, cinfo.output_height, cinfo.output_components)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    if (!Create(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
            cinfo.output_components * 8, -1)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // The colour map exists only once decompression has started. A CMYK picture has four colour
    // components and is refused here.
    if (!(grey ? SetGreyPalette()
               : cinfo.colormap && cinfo.out_color_components == 3
                    && SetPalette(cinfo.actual_number_of_colors, cinfo.colormap[0], cinfo.colormap[1],
                        cinfo.colormap[2]))) {
        jpeg_destroy_decompress(&cinfo);
        FreeImage();
        return false;
    }

    const JDIMENSION rowBytes = cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components);
    // Taken from libjpeg's own pool, so destroying cinfo releases it, also after a jump.
    JSAMPARRAY buffer
        = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, rowBytes, 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION line = cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, buffer, 1) != 1)
            break;
        // The picture's top row is the DIB's last.
        std::uint8_t* row
            = m_pBits + static_cast<std::size_t>(m_nHeight - 1 - static_cast<int>(line)) * m_nEffWidth;
        std::memcpy(row, buffer[0], rowBytes);
    }
    // Raises an error if rows are still missing, so leaving the loop early ends in the setjmp
    // branch.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool CImageJPEG::SetGreyPalette()
{
    auto palette = std::make_unique<CImagePalette>();
    // With 256 steps entry i is grey i, so samples serve directly as indices.
    return palette->SetGreyPalette(256) && SetPalette(std::move(palette));
}

bool CImageJPEG::SaveFile(const std::string& path)
{
    // Checked before opening, since "wb" would empty an existing file.
    if (!HasDIB() || !UsePath(path))
        return false;
    std::FILE* file = std::fopen(m_strFileName.c_str(), "wb");
    if (!file)
        return false;
    bool ok = WriteStream(file);
    // Closing flushes buffered bytes, so a full disk may show only here; fclose stands first so
    // that it runs even after a failed write.
    ok = std::fclose(file) == 0 && ok;
    if (!ok)
        std::remove(m_strFileName.c_str());
    return ok;
}

bool CImageJPEG::WriteStream(std::FILE* file)
{
    if (!HasDIB() || !file)
        return false;
    jpeg_compress_struct cinfo;
    JumpingErrors errors;
    std::memset(&cinfo, 0, sizeof cinfo);
    InstallErrors(errors);
    cinfo.err = &errors.manager;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(m_nWidth);
    cinfo.image_height = static_cast<JDIMENSION>(m_nHeight);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Chooses its defaults from in_color_space, which must be set by now, and would overwrite a
    // quality set earlier.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, m_nQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPARRAY buffer = (*cinfo.mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, static_cast<JDIMENSION>(m_nWidth) * 3, 1);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int dibRow = m_nHeight - 1 - static_cast<int>(cinfo.next_scanline);
        JSAMPROW out = buffer[0];
        for (int x = 0; x < m_nWidth; ++x) {
            std::uint32_t colour = 0;
            GetPixelColour(x, dibRow, colour);
            // Red is the low byte: 0x00332211 is written as 0x11, 0x22, 0x33.
            out[x * 3 + 0] = static_cast<JSAMPLE>(colour & 0xFF);
            out[x * 3 + 1] = static_cast<JSAMPLE>((colour >> 8) & 0xFF);
            out[x * 3 + 2] = static_cast<JSAMPLE>((colour >> 16) & 0xFF);
        }
        jpeg_write_scanlines(&cinfo, buffer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}
