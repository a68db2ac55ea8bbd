/*
 * Decodes an image from a path, a memory block or a bitmap header, then turns its pixels into rows
 * of 255 minus grey. An object goes through a fixed order: a load method, then Prepare, which
 * leaves the crop window locked, then TranslateToPicture, which fills the picture through
 * ConvertRow. The contour path wraps the same steps: PrepareForContour reads machine settings
 * before calling Prepare, and BuildContour hangs the translated picture in the caller's list.
 * Pixel format, window, ink table and lock pass between the steps as members. Loading and
 * preparing catch exceptions and return codes; translation has no handler of its own.
 */
#include "CRasterFile.h"

#include "RasterRows.h"
#include "RasterState.h"

#include "CContourList.h"
#include "CEntityPict.h"
#include "CMachineDatabase.h"
#include "CRasterProcessMap.h"
#include "ErrorReporter.h"
#include "KVRStringTable.h"
#include "KVRFiles.h"
#include "KVRImage.h"
#include "KVRText.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

// Records of unexpected failures carry this module name, whatever the file is called here.
#define KVR_RASTER_SOURCE "KVRRasterFile"
// A macro rather than a function, so that __LINE__ gives the line of the catch block that logs.
#define LogUnexpected() LogDetailAt("Unknown exception occured.", KVR_RASTER_SOURCE, __LINE__)

namespace
{
// The FOURCC code of packed YUY2 video, its characters in little-endian order: 0x59 ('Y') in the
// lowest byte, 0x32 ('2') in the highest.
constexpr std::uint32_t YUY2 = 0x32595559;

// Logs nothing unless the status is a failure and a reason text exists, so callers need not test
// the status first.
void LogImageReason(const CKVRImage& image, const std::string& what)
{
    if (image.GetLastStatus() != Ok && !image.GetLastReason().empty())
        LogPlain(what.empty() ? image.GetLastReason() : what + ": " + image.GetLastReason());
}
} // namespace

CRasterFile::CRasterFile() : m_pLock(std::make_unique<KVRBitmapData>()) {}

// Defined here because the header only forward-declares the image and lock types, which unique_ptr
// must see complete to delete. The unlock has to run while m_pImage still exists, before the
// members are destroyed.
CRasterFile::~CRasterFile()
{
    Unlock();
}

void CRasterFile::Unlock()
{
    if (m_bLocked && m_pImage)
        m_pImage->UnlockBits(*m_pLock);
    m_bLocked = false;
}

std::int32_t CRasterFile::LoadFromFile(const std::string& path)
{
    std::int32_t result = 0;
    try
    {
        if (!IsValidFile(path))
        {
            LogInfo(LoadMessageString(16));
            result = 6;
        }
        else
        {
            std::string extension;
            SplitFileName(path, nullptr, nullptr, &extension);
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            // The match is exact after lower-casing: "JPG" passes, while "jpeg" and "tiff" are not
            // listed and give 6.
            static const char* const known[] = {"bmp", "ico", "gif", "jpg", "png", "tif", "wmf", "emf"};
            if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return extension == k; }))
            {
                LogInfo(LoadMessageString(17));
                result = 6;
            }
            else
            {
                m_pImage = CKVRImage::FromFile(path);
                if (!m_pImage)
                {
                    LogPlain("Failed to create the GDI+ Bitmap object using the file name.");
                    result = 2;
                }
                else
                    // An image that does not decode fails in Prepare; say why here.
                    LogImageReason(*m_pImage, path);
            }
        }
    }
    catch (...)
    {
        LogUnexpected();
        result = 2;
    }
    // Each failure above gets this second record, which adds the path to the reason already
    // logged.
    if (result != 0)
        LogInfo(LoadMessageString(18, path.c_str()));
    return result;
}

std::int32_t CRasterFile::LoadFromGlobalMemory(HKVRGLOBAL block, std::size_t size)
{
    if (!block)
        return 6;
    try
    {
        const void* data = KVRGlobalLock(block);
        // A null pointer counts as a failure only if the block has bytes; an empty block goes on
        // as "" with size 0.
        if (!data && KVRGlobalSize(block) != 0)
        {
            LogPlain("Failed to create stream object for read.");
            return 2;
        }
        // The smaller size wins: 400 used bytes in a block of 1000 decode as 400, and the default
        // SIZE_MAX becomes the block's full size.
        m_pImage = CKVRImage::FromMemory(data ? data : "", std::min(size, KVRGlobalSize(block)));
        KVRGlobalUnlock(block);
        if (!m_pImage)
        {
            LogPlain("Failed to create the GDI+ Bitmap object from stream.");
            return 2;
        }
        LogImageReason(*m_pImage, "The encoded image in memory");
        return 0;
    }
    catch (...)
    {
        LogUnexpected();
        return 5;
    }
}

std::int32_t CRasterFile::LoadFromBitmapInfo(BITMAPINFO* info, const void* bits)
{
    if (!info || !bits)
        return 6;
    // Kept beyond this call: ConvertRow needs it to tell YUY2 data from real 16-bit colour, since
    // the image is built without that mark.
    m_nSourceCompression = info->bmiHeader.biCompression;
    std::int32_t result = 0;
    try
    {
        if (m_nSourceCompression == YUY2)
            info->bmiHeader.biCompression = BI_RGB;
        m_pImage = CKVRImage::FromBitmapInfo(info, bits);
        // Stricter than the other two loaders: an image object with a failed status is rejected
        // here instead of being left for Prepare.
        if (!m_pImage || m_pImage->GetLastStatus() != Ok)
        {
            if (m_pImage)
                LogImageReason(*m_pImage, "The bitmap");
            LogPlain("Failed to create the GDI+ Bitmap object from BITMAPINFO.");
            result = 2;
        }
    }
    catch (...)
    {
        LogUnexpected();
        result = 5;
    }
    // Reached after success, failure and exception alike, so the caller's header gets its
    // compression back in each case.
    info->bmiHeader.biCompression = m_nSourceCompression;
    return result;
}

// The order of steps matters: turning and flipping come before measuring, the crop needs the
// measured size, the ink table needs the palette, and the lock needs the final window and format.
// On a new object an early return leaves m_bLocked false, so TranslateToPicture then answers 5.
std::int32_t CRasterFile::Prepare(bool flipVertical, const RasterOptions* options)
{
    try
    {
        m_bFlipVertical = flipVertical;
        // With null options a new object keeps its zeroed ones: no turn, no flip, a crop of 0 and
        // no inversion.
        if (options)
            m_Options = *options;
        if (!m_pImage)
        {
            LogInfo(LoadMessageString(9));
            return 4;
        }
        CKVRImage& image = *m_pImage;

        std::int32_t rotation = m_Options.Rotation;
        if (rotation >= 360)
            rotation %= 360;
        // Integer division drops to the quarter turn below: 135 becomes 90, and 450, reduced to 90
        // above, stays 90.
        rotation = rotation / 90 * 90;
        KVRRotateFlipType turn = RotateNoneFlipNone;
        if (rotation == 90)
            turn = Rotate90FlipNone;
        else if (rotation == 180)
            turn = Rotate180FlipNone;
        else if (rotation == 270)
            turn = Rotate270FlipNone;
        if (turn != RotateNoneFlipNone)
        {
            if (image.RotateFlip(turn) != Ok)
            {
                LogInfo(LoadMessageString(7));
                return 2;
            }
            // Crop amounts refer to the image before the turn. After a quarter turn its left and
            // right edges lie at top and bottom, so CropX 10, CropY 0 becomes CropX 0, CropY 10.
            // Only the member copy changes, not the caller's options.
            if (turn != Rotate180FlipNone)
                std::swap(m_Options.CropX, m_Options.CropY);
        }
        if ((m_Options.Flags & RasterFlipTopBottom) && image.RotateFlip(RotateNoneFlipY) != Ok)
        {
            LogInfo(LoadMessageString(8));
            return 2;
        }
        if ((m_Options.Flags & RasterFlipLeftRight) && image.RotateFlip(RotateNoneFlipX) != Ok)
        {
            LogInfo(LoadMessageString(8));
            return 2;
        }

        // Read only after the turn, because a quarter turn exchanges width and height.
        const std::int32_t width = image.GetWidth();
        if (width <= 0)
        {
            LogInfo(LoadMessageString(9));
            return 4;
        }
        const std::int32_t height = image.GetHeight();
        if (height <= 0)
        {
            LogInfo(LoadMessageString(10));
            return 4;
        }
        m_dResolutionX = image.GetHorizontalResolution();
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // values.
        if (!(m_dResolutionX > 0))
        {
            LogInfo(LoadMessageString(11));
            return 4;
        }
        m_dResolutionY = image.GetVerticalResolution();
        if (!(m_dResolutionY > 0))
        {
            LogInfo(LoadMessageString(12));
            return 4;
        }

        m_nFirstColumn = 0, m_nEndColumn = width, m_nFirstRow = 0, m_nEndRow = height;
        m_nWidth = width, m_nHeight = height;
        if (m_Options.CropX >= 0)
        {
            // Computed in 64 bits because doubling a large crop could overflow 32. Width 100 with
            // CropX 30 leaves 40 columns, 30 up to but not including 70; CropX 50 leaves 0 and is
            // refused.
            const std::int64_t left = std::int64_t(width) - 2 * std::int64_t(m_Options.CropX);
            if (left < 1)
            {
                LogPlain("The CropX >= Image width/2.");
                return 6;
            }
            m_nFirstColumn = m_Options.CropX;
            m_nEndColumn = width - m_Options.CropX;
            m_nWidth = std::int32_t(left);
        }
        if (m_Options.CropY >= 0)
        {
            const std::int64_t left = std::int64_t(height) - 2 * std::int64_t(m_Options.CropY);
            if (left < 1)
            {
                LogPlain("The CropY >= Image height/2.");
                return 6;
            }
            m_nFirstRow = m_Options.CropY;
            m_nEndRow = height - m_Options.CropY;
            m_nHeight = std::int32_t(left);
        }

        m_nPixelFormat = image.GetPixelFormat();
        if (IsIndexedPixelFormat(m_nPixelFormat))
        {
            std::vector<std::uint32_t> palette;
            if (image.GetPaletteCount() >= 1 && image.GetPalette(palette) == Ok && !palette.empty())
            {
                m_nPaletteCount = std::int32_t(palette.size());
                m_pGreyPalette = std::make_unique<std::uint8_t[]>(std::size_t(m_nPaletteCount));
                for (std::int32_t i = 0; i < m_nPaletteCount; ++i)
                {
                    const std::uint32_t c = palette[std::size_t(i)];
                    const std::uint32_t sum = (c & 255) + ((c >> 8) & 255) + ((c >> 16) & 255);
                    // Grey is the plain mean of the three channels, so opaque pure red gives 255 /
                    // 3 = 85. An entry that is not fully opaque counts as black.
                    m_pGreyPalette[std::size_t(i)] = (c >> 24) == 255 ? std::uint8_t(sum / 3) : 0;
                }
            }
            else
            {
                LogPlain(LoadMessageString(13));
                m_nPaletteCount = 1 << GetPixelFormatSize(m_nPixelFormat);
                m_pGreyPalette = std::make_unique<std::uint8_t[]>(std::size_t(m_nPaletteCount));
                // Without a usable palette the indexes become an even grey ramp: 4 bits give 16
                // entries in steps of 16, from 0 to 240, and 8 bits give steps of 1, which
                // BuildRowTable recognises as the identity.
                const int step = 256 / m_nPaletteCount;
                for (std::int32_t i = 0; i < m_nPaletteCount; ++i)
                    m_pGreyPalette[std::size_t(i)] = std::uint8_t(i * step);
            }
        }
        // True only for pure black and white, in either order. The count is tested first, so both
        // entries exist when they are read.
        m_bBiLevel = m_nPixelFormat == PixelFormat1bppIndexed && m_nPaletteCount == 2 &&
                     ((m_pGreyPalette[0] == 0 && m_pGreyPalette[1] == 255) ||
                      (m_pGreyPalette[0] == 255 && m_pGreyPalette[1] == 0));
        BuildRowTable();

        KVRRect window{m_nFirstColumn, m_nFirstRow, m_nWidth, m_nHeight};
        if (image.LockBits(window, m_nPixelFormat, *m_pLock) != Ok)
        {
            LogPlain("Failed to get the bitmap data.");
            return 2;
        }
        m_bLocked = true;
        return 0;
    }
    catch (...)
    {
        LogUnexpected();
        return 2;
    }
}

// Folds grey conversion and inversion into one look-up for indexed formats. Grey 85 is stored as
// ink 170, or as 85 with Invert. It must run after the grey palette is set and before any
// ConvertRow.
void CRasterFile::BuildRowTable()
{
    // Indexes past a short palette read as black.
    const bool invert = m_Options.Invert;
    m_bIdentityPalette = m_nPaletteCount == 256;
    for (int i = 0; i < 256; ++i)
    {
        const std::uint8_t grey = (m_pGreyPalette && i < m_nPaletteCount) ? m_pGreyPalette[std::size_t(i)] : 0;
        // Stays true only if all 256 entries map to themselves; one deviating entry sends 8-bit
        // rows through the table.
        m_bIdentityPalette = m_bIdentityPalette && grey == i;
        const std::uint8_t ink = std::uint8_t(255 - grey);
        m_InkTable[i] = invert ? std::uint8_t(255 - ink) : ink;
    }
}

// Needs the lock taken by Prepare, y from 0 to m_nHeight - 1 and room for m_nWidth bytes in out;
// none of this is checked here.
std::int32_t CRasterFile::ConvertRow(std::int32_t y, std::uint8_t* out) const
{
    // Scan0 belongs to the locked window, so y counts from the first row kept by the crop. The
    // signed, wide product also serves a negative stride.
    const std::uint8_t* src = m_pLock->Scan0 + std::ptrdiff_t(y) * m_pLock->Stride;
    const std::int32_t w = m_nWidth;
    const bool invert = m_Options.Invert;
    // Invert is folded into the last step of each format: ink = 255 - g, inverted = g.
    auto store = [invert](std::uint32_t g) { return std::uint8_t(invert ? g : 255 - g); };
    switch (m_nPixelFormat)
    {
    case PixelFormat1bppIndexed:
        // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
        for (std::int32_t x = 0; x < w; ++x)
            out[x] = m_InkTable[(src[x >> 3] >> (7 - (x & 7))) & 1];
        return 0;
    case PixelFormat4bppIndexed:
        // Even columns sit in the high half of the byte, odd ones in the low half: x = 3 is the
        // low half of byte 1.
        for (std::int32_t x = 0; x < w; ++x)
            out[x] = m_InkTable[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
        return 0;
    case PixelFormat8bppIndexed:
        if (m_bIdentityPalette)
        {
            // Grey images (every grey JPEG frame) come here: one vectorisable pass.
            if (invert)
                std::memcpy(out, src, std::size_t(w));
            else
                for (std::int32_t x = 0; x < w; ++x)
                    out[x] = std::uint8_t(255 - src[x]);
        }
        else
            for (std::int32_t x = 0; x < w; ++x)
                out[x] = m_InkTable[src[x]];
        return 0;
    case PixelFormat24bppRGB:
        ColourRowToGrey(src, 3, w, !invert, out);
        return 0;
    case PixelFormat32bppRGB:
    case PixelFormat32bppPARGB:
        ColourRowToGrey(src, 4, w, !invert, out);
        return 0;
    case PixelFormat32bppARGB:
        for (std::int32_t x = 0; x < w; ++x)
        {
            const std::uint8_t* p = src + 4 * x;
            // Same rule as for palette entries: a pixel that is not fully opaque counts as black,
            // giving ink 255, or 0 with Invert.
            out[x] = store(p[3] == 255 ? (std::uint32_t(p[0]) + p[1] + p[2]) / 3 : 0);
        }
        return 0;
    case PixelFormat16bppRGB555:
    case PixelFormat16bppARGB1555:
        // YUY2 stores luma in every even byte with chroma between, so the luma byte serves
        // directly as grey.
        if (m_nSourceCompression == YUY2)
        {
            for (std::int32_t x = 0; x < w; ++x)
                out[x] = store(src[2 * x]);
            return 0;
        }
        for (std::int32_t x = 0; x < w; ++x)
        {
            const std::uint32_t v = std::uint32_t(src[2 * x]) | (std::uint32_t(src[2 * x + 1]) << 8);
            // Multiplying before dividing keeps precision. The brightest pixel, 31 in each
            // channel, gives 8 * 93 / 3 = 248. The mask on the top field drops bit 15.
            out[x] = store(8 * (((v >> 10) & 31) + ((v >> 5) & 31) + (v & 31)) / 3);
        }
        return 0;
    case PixelFormat16bppRGB565:
        for (std::int32_t x = 0; x < w; ++x)
        {
            const std::uint32_t v = std::uint32_t(src[2 * x]) | (std::uint32_t(src[2 * x + 1]) << 8);
            // Green has six bits here; shifting by 6 instead of 5 drops its lowest, so 63 becomes
            // 31 and all channels share one scale.
            out[x] = store(8 * ((v >> 11) + ((v >> 6) & 31) + (v & 31)) / 3);
        }
        return 0;
    case PixelFormat16bppGrayScale:
        // The whole 16-bit range onto 0-255 (65535 -> 255).
        for (std::int32_t x = 0; x < w; ++x)
            out[x] = store((std::uint32_t(src[2 * x]) | (std::uint32_t(src[2 * x + 1]) << 8)) / 257);
        return 0;
    default:
        return 5;
    }
}

// Fills the given picture or a new one. On failure the picture stays with the caller, possibly
// with its size already set and only some rows converted.
std::int32_t CRasterFile::TranslateToPicture(CEntityPict*& picture)
{
    if (!m_bLocked)
        return 5;
    if (!picture)
        picture = new CEntityPict();
    CEntityPict& pict = *picture;
    pict.m_nStatus = 1;
    const std::int64_t pixels = std::int64_t(m_nWidth) * m_nHeight;
    // Only the pixel count decides on reuse: a 640 x 480 buffer also serves a 480 x 640 image. The
    // product is 64-bit so that large sizes cannot overflow.
    if (pict.m_pPixels && std::int64_t(pict.m_nWidth) * pict.m_nHeight != pixels)
    {
        delete[] pict.m_pPixels;
        pict.m_pPixels = nullptr;
    }
    pict.m_nWidth = m_nWidth;
    pict.m_nHeight = m_nHeight;
    pict.m_dResolutionX = m_dResolutionX;
    pict.m_dResolutionY = m_dResolutionY;
    // The factor is 1 / 25.4, from per inch to per millimetre: 254 becomes 10. Only
    // PrepareForContour sets the units, so the other paths keep the image's own resolution.
    if (m_nMachineUnits == 1)
    {
        pict.m_dResolutionX *= 0.03937007874;
        pict.m_dResolutionY *= 0.03937007874;
    }
    if (!pict.m_pPixels)
    {
        // An image above the limit is never allocated; it ends in the same result 9 as a failed
        // allocation.
        if (pixels <= CEntityPict::MaxPixels)
            pict.m_pPixels = new (std::nothrow) std::uint8_t[std::size_t(pixels)];
        if (!pict.m_pPixels)
        {
            LogError(LoadMessageString(5, m_nWidth, m_nHeight));
            return 9;
        }
    }
    for (std::int32_t y = 0; y < m_nHeight; ++y)
    {
        if (ConvertRow(y, pict.m_pPixels + std::size_t(y) * std::size_t(m_nWidth)) != 0)
        {
            LogPlain(FormatString("The pixel format 0x%08X of the raster image has no grey conversion.",
                                  unsigned(m_nPixelFormat)));
            return 5;
        }
        // Asked after rows 0, 100, 200 and so on, so even a one-row image reports once and can be
        // aborted.
        if (y % 100 == 0)
        {
            if (QueryRasterProgress(10, y, m_nHeight) == 14)
            {
                LogError(LoadMessageString(15, y, m_nHeight));
                return 14;
            }
        }
    }
    if (!m_bBiLevel)
        pict.m_nFlags |= CEntityPict::FlagGrey;
    // This mirror works on the finished picture, apart from the RasterFlipTopBottom turn in
    // Prepare. With both requested, the pixels end up in their original row order but the picture
    // is still marked as mirrored.
    if (m_bFlipVertical)
    {
        pict.m_nFlags |= CEntityPict::FlagMirrored;
        pict.FlipY();
    }
    pict.m_pt1.Initialize(pict.m_pt2);
    return 0;
}

std::int32_t CRasterFile::PrepareForContour(CContourList* contours, CExecutionStates** states,
                                            const RasterOptions* options, const CMachineDatabase* machine)
{
    try
    {
        if (!contours || !states)
            return 6;
        m_pContours = contours;
        // A collection created here stays with the caller even if preparing fails later.
        if (!*states)
            *states = CreateExecutionStates();
        // The address of the caller's pointer is kept, not the collection, so that variable must
        // still exist when BuildContour runs.
        m_ppStates = states;
        bool mirror = false;
        if (machine)
        {
            XMIProperty property;
            property.Clean();
            if (machine->GetProperty("RASTER_AXIS", property) == 0 && property.GetValue() &&
                std::strcmp(property.GetValue(), "Y") == 0)
                mirror = true;
            property.Clean();
            if (machine->GetProperty("MACHINE_UNITS", property) == 0 && property.GetValue())
            {
                // The leading decimal integer, 0 when the text starts with none.
                char* end = nullptr;
                const long units = std::strtol(property.GetValue(), &end, 10);
                // "1 mm" reads as 1 and "mm" as 0. The clamp makes the value fit 32 bits, as long
                // may be wider.
                m_nMachineUnits = end == property.GetValue() ? 0 : std::int32_t(std::clamp(units, -1000L, 1000L));
            }
        }
        return Prepare(mirror, options);
    }
    catch (unsigned id)
    {
        // Thrown numbers are message ids. Handlers match types exactly, so unsigned and int each
        // need their own.
        LogInfo(LoadMessageString(id));
    }
    catch (int id)
    {
        LogInfo(LoadMessageString(unsigned(id)));
    }
    catch (const std::string& text)
    {
        LogPlain(text);
    }
    catch (const char* text)
    {
        LogPlain(text ? text : "");
    }
    catch (...)
    {
        LogUnexpected();
    }
    return 2;
}

// Needs a successful PrepareForContour first. The contour is created only once the translation has
// succeeded, so a failure leaves the list as it was.
std::int32_t CRasterFile::BuildContour()
{
    if (!m_pContours || !m_ppStates || !*m_ppStates)
        return 6;
    CEntityPict* picture = nullptr;
    const std::int32_t result = TranslateToPicture(picture);
    if (result != 0)
    {
        // Nobody else holds the half-made picture.
        delete picture;
        return result;
    }
    auto* contour = new CContourCAM();
    CExecutionState* state = (*m_ppStates)->GetExecutionState();
    contour->m_pExecutionState = state;
    contour->m_nFlags |= 0x100 | 0x10 | 0x8 | 0x4;
    contour->m_nStatus = 1;
    contour->AddTail(picture);
    picture->m_nStatus = 1;
    m_pContours->AddTail(contour);
    m_pContours->m_nKind = 4;
    m_pContours->m_nFlags |= 0x01000000 | 0x08000000;
    // A set material decides the branch: its process description becomes the state's text only if
    // the look-up finds a process, and RasterImageExtraData is then ignored even if it finds none.
    if (theRasterProcessMap.m_pMaterial)
    {
        std::string description;
        if (theRasterProcessMap.LookupProcess("Raster *", nullptr, &description, nullptr, nullptr))
            state->m_strText = description;
    }
    else if (m_Options.Flags & RasterImageExtraData)
    {
        CContourCAMExtraData* extra = CreateContourCAMExtraData();
        contour->SetExtraData(extra);
        extra->m_strText = IDToString(14) + ",0,0";
    }
    return 0;
}
