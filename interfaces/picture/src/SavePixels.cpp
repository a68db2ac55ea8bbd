// CEntityPict::SavePixels: the image file is written by the imaging layer,
// which owns every encoder of the system.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "CEntityPict.h"
#include "KVRFiles.h"
#include "PictLog.h"

#ifdef KVR_PICT_HAVE_IMAGING
#include "KVRImageSave.h"
#endif

namespace
{
#ifndef KVR_PICT_HAVE_IMAGING
// The 8-bit grey-palette bitmap, bottom-up, standard 14 + 40 byte headers.
bool WriteGreyBmp(const CEntityPict& pict, const std::filesystem::path& path)
{
    const std::uint32_t rowBytes = DibRowBytes(pict.m_nWidth, 8);
    const std::uint32_t offBits = 14 + 40 + 256 * 4;
    // Summed in 64 bits so that a size too large for the header's 32-bit field is caught below
    // instead of wrapping.
    const std::uint64_t fileSize = offBits + std::uint64_t(rowBytes) * std::uint64_t(pict.m_nHeight);
    if (fileSize > 0xFFFFFFFFu)
        return false;
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfSize = std::uint32_t(fileSize);
    fh.bfOffBits = offBits;
    BITMAPINFOHEADER ih{};
    ih.biSize = 40;
    ih.biWidth = pict.m_nWidth;
    ih.biHeight = pict.m_nHeight;
    ih.biPlanes = 1;
    ih.biBitCount = 8;
    ih.biCompression = BI_RGB;
    ih.biSizeImage = std::uint32_t(fileSize - offBits);
    // The factor turns dots per inch into the header's dots per metre: 100 becomes 3937.
    ih.biXPelsPerMeter = std::int32_t(pict.m_dResolutionX * 39.3700787);
    ih.biYPelsPerMeter = std::int32_t(pict.m_dResolutionY * 39.3700787);
    ih.biClrUsed = 256;
    std::ostringstream out;
    out.write(reinterpret_cast<const char*>(&fh), sizeof fh);
    out.write(reinterpret_cast<const char*>(&ih), sizeof ih);
    // Entry k is grey k, so the pixel bytes can be written unchanged as palette indices.
    for (int k = 0; k < 256; ++k)
    {
        const RGBQUAD q{std::uint8_t(k), std::uint8_t(k), std::uint8_t(k), 0};
        out.write(reinterpret_cast<const char*>(&q), sizeof q);
    }
    // Zeroed once; the copies below fill only the width, so the padding at the end of each row
    // stays 0.
    std::vector<char> row(rowBytes, 0);
    // A positive biHeight means the bottom row comes first, hence the backward loop.
    for (std::int32_t r = pict.m_nHeight - 1; r >= 0; --r)
    {
        std::memcpy(row.data(), pict.Row(r), std::size_t(pict.m_nWidth));
        out.write(row.data(), std::streamsize(rowBytes));
    }
    // The whole file is built in memory first, so it is handed over in a single call.
    return ReplaceFile(path, out.str());
}
#endif
} // namespace

int CEntityPict::SavePixels(const std::filesystem::path& path) const
{
    // An empty picture is reported before the path is looked at, so it wins when both are
    // unusable.
    if (IsEmpty())
        return PictEmpty;
    if (path.empty())
        return PictBadArgument;
#ifdef KVR_PICT_HAVE_IMAGING
    try
    {
        std::string reason;
        // A non-zero result and a thrown std::exception end alike, with a log record and
        // PictWriteFailed.
        if (KVRSaveGreyImage(path.string(), m_pPixels, m_nWidth, m_nHeight, m_nWidth, m_dResolutionX, m_dResolutionY,
                             &reason) == 0)
            return PictOk;
        PictLogSaveFailed(path.string(), reason);
    }
    catch (const std::exception& e)
    {
        PictLogSaveFailed(path.string(), e.what());
    }
    return PictWriteFailed;
#else
    // A build without the imaging layer writes bitmaps only.
    std::string ext = path.extension().string();
    // The cast matters because tolower is undefined for negative char values other than EOF.
    // Lower-casing lets .BMP pass as well.
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".bmp")
    {
        PictLogSaveFailed(path.string(), "only bitmaps can be written without the imaging layer");
        return PictWriteFailed;
    }
    if (!WriteGreyBmp(*this, path))
    {
        PictLogSaveFailed(path.string(), "the file could not be written");
        return PictWriteFailed;
    }
    return PictOk;
#endif
}
