/*
 * Keeps one implementation object and hands it the pixel, palette and drawing calls, answering
 * with a neutral value while there is none. ReadFile settles the type, then either reuses the
 * present object or has CreateImpl replace it; Create falls back to a BMP object. Pointers from
 * GetPalette and GetBits belong to that object, so a later ReadFile, Create or CreateImpl can
 * leave them dangling.
 */
#include "web/Image.h"

#include "web/ImageBMP.h"
#include "web/ImageJPEG.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace {

struct TypeName {
    std::string_view name;
    int type;
};

// Sorted by name for the binary search.
constexpr std::array<TypeName, 5> kTypes = {{
    {"BMP", CImage::TypeBMP},
    {"GIF", CImage::TypeGIF},
    {"JPG", CImage::TypeJPG},
    {"PNG", CImage::TypePNG},
    {"XPM", CImage::TypeXPM},
}};

} // namespace

CImage::CImage(const std::string& path, int type)
{
    // The result is dropped here, so a caller learns of a failed read through IsValid.
    ReadFile(path, type);
}

CImage::~CImage() = default;

int CImage::GetTypeFromExtension(const std::string& path)
{
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || dot + 1 == path.size())
        return TypeNone;
    std::string ext = path.substr(dot + 1);
    // toupper is undefined for negative char values, hence the unsigned parameter.
    std::transform(ext.begin(), ext.end(), ext.begin(),
        [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // lower_bound gives the first name not below the key, so equality must still be tested: "ICO"
    // stops at "JPG" and yields TypeNone, while "ZIP" runs to the end.
    const auto it = std::lower_bound(kTypes.begin(), kTypes.end(), ext,
        [](const TypeName& t, const std::string& key) { return t.name < key; });
    return it != kTypes.end() && it->name == ext ? it->type : TypeNone;
}

bool CImage::ReadFile(const std::string& path, int type)
{
    m_strFileName = path;
    if (type == TypeNone)
        type = GetTypeFromExtension(path);
    // A failed CreateImpl leaves m_nType set with no object, so a matching type alone does not
    // prove there is one to reuse.
    if (m_pImpl && type == m_nType)
        return m_pImpl->ReadFile(path);
    return CreateImpl(path, type) && m_pImpl->ReadFile(path);
}

bool CImage::CreateImpl(const std::string& path, int& type)
{
    // The old image goes even when the new type has no implementation.
    m_pImpl.reset();
    if (type == TypeNone)
        type = GetTypeFromExtension(path);
    m_nType = type;
    if (type == TypeBMP)
        m_pImpl = std::make_unique<CImageBMP>(path);
    else if (type == TypeJPG)
        m_pImpl = std::make_unique<CImageJPEG>(path);
    return m_pImpl != nullptr;
}

bool CImage::Create(int width, int height, int depth, int flags)
{
    if (!m_pImpl) {
        int type = TypeBMP;
        // TypeBMP yields an object, so the call below does not meet a null one; the local exists
        // because CreateImpl takes the type by reference.
        CreateImpl(std::string(), type);
    }
    return m_pImpl->Create(width, height, depth, flags);
}

bool CImage::IsValid() const
{
    // An object can exist without a DIB, for instance after a failed read.
    return m_pImpl && m_pImpl->HasDIB();
}

int CImage::GetEffWidth() const
{
    return m_pImpl ? m_pImpl->GetEffWidth() : 0;
}

int CImage::GetWidth() const
{
    return m_pImpl ? m_pImpl->GetWidth() : 0;
}

int CImage::GetHeight() const
{
    return m_pImpl ? m_pImpl->GetHeight() : 0;
}

int CImage::GetDepth() const
{
    return m_pImpl ? m_pImpl->GetDepth() : 0;
}

int CImage::GetFlags() const
{
    return m_pImpl ? m_pImpl->GetFlags() : 0;
}

bool CImage::IsInside(int x, int y) const
{
    return m_pImpl && m_pImpl->IsInside(x, y);
}

bool CImage::Draw(vnw::ImageSurface* surface, int x, int y, int cx, int cy, int sx, int sy) const
{
    return m_pImpl && m_pImpl->Draw(surface, x, y, cx, cy, sx, sy);
}

bool CImage::Stretch(vnw::ImageSurface* surface, int x, int y, int cx, int cy, int sx, int sy) const
{
    return m_pImpl && m_pImpl->Stretch(surface, x, y, cx, cy, sx, sy);
}

int CImage::GetIndex(int x, int y) const
{
    // -1 rather than 0, since 0 is a valid index.
    return m_pImpl ? m_pImpl->GetIndex(x, y) : -1;
}

bool CImage::GetRGB(int x, int y, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue) const
{
    return m_pImpl && m_pImpl->GetRGB(x, y, red, green, blue);
}

bool CImage::SetIndex(int x, int y, int index)
{
    return m_pImpl && m_pImpl->SetIndex(x, y, index);
}

bool CImage::SetRGB(int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return m_pImpl && m_pImpl->SetRGB(x, y, red, green, blue);
}

bool CImage::SetPalette(
    int count, const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue)
{
    return m_pImpl && m_pImpl->SetPalette(count, red, green, blue);
}

bool CImage::SetPalette(int count, const vnw::RgbTriple* rgb)
{
    return m_pImpl && m_pImpl->SetPalette(count, rgb);
}

bool CImage::SetPalette(std::unique_ptr<CImagePalette> palette)
{
    return m_pImpl && m_pImpl->SetPalette(std::move(palette));
}

CImagePalette* CImage::GetPalette() const
{
    return m_pImpl ? m_pImpl->GetPalette() : nullptr;
}

std::uint8_t* CImage::GetBits() const
{
    return m_pImpl ? m_pImpl->GetBits() : nullptr;
}
