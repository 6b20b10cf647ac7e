/*
 * Loads a BMP into the base class's DIB and writes it back; both ways of reading meet in TakeDIB.
 */
#include "web/ImageBMP.h"

bool CImageBMP::ReadFile(const std::string& path)
{
    if (!UsePath(path)) {
        FreeImage();
        return false;
    }
    return TakeDIB(ReadDIBFile(m_strFileName));
}

bool CImageBMP::ReadStream(std::FILE* file)
{
    return TakeDIB(ReadDIB(file));
}

bool CImageBMP::TakeDIB(DibBlock dib)
{
    if (!AdoptDIB(std::move(dib)))
        return false;
    // AdoptDIB drops the palette but keeps the old flags, so they are cleared before SetPalette
    // sets them again.
    m_nFlags = 0;
    if (auto palette = CreatePaletteFromDIB(m_pDIB, 0))
        SetPalette(std::move(palette));
    return true;
}

bool CImageBMP::SaveFile(const std::string& path)
{
    if (!HasDIB() || !UsePath(path))
        return false;
    SyncDIBColorTable(m_pDIB, m_pPalette.get(), DibSyncMode::Colours);
    return WriteDIBFile(m_strFileName, m_pDIB);
}
