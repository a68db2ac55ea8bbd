#pragma once
// A decoded raster image in its own pixel format: what the raster translator
// and the picture library use where the Windows programs used GDI+ bitmaps.
//
// Decoders: own code for BMP (1, 2, 4, 8, 16, 24, 32 bits; RLE4, RLE8, bit
// fields; top-down and bottom-up; core, info, V2-V5 and OS/2 headers) and ICO;
// libpng, libjpeg-turbo, libtiff and giflib for PNG, JPEG, TIFF and GIF (first
// frame). WMF and EMF are recognised and refused. The format is found from
// the data, never from a file name.
//
// Untrusted sizes: every declared size is checked against the data and
// against KVRImageLimits before pixels are allocated; a decoder never reads
// outside its input. Bytes after a complete image (a trailer) are ignored.
#include "KVRPixelFormat.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct BITMAPINFO;

enum KVRImageStatus : int
{
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    WrongState = 8,
    FileNotFound = 10,
    UnknownImageFormat = 13,
};

struct KVRRect
{
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
};

// A locked rectangle: Scan0 is its top row, Stride bytes from one row to the
// next (negative for bottom-up storage). Valid until UnlockBits.
struct KVRBitmapData
{
    int Width = 0;
    int Height = 0;
    int Stride = 0;
    KVRPixelFormat PixelFormat = PixelFormatUndefined;
    const std::uint8_t* Scan0 = nullptr;
    std::vector<std::uint8_t> converted; // backing store when the lock had to convert or realign
};

struct KVRImageCodecInfo
{
    std::string FormatDescription; // "BMP", "JPEG", ...
    std::string FilenameExtension; // "*.BMP;*.DIB;*.RLE"
    std::string MimeType;          // "image/bmp"
};

// Caps applied by every decoder before it allocates pixels. Defaults: 32768
// pixels per side and 1 GiB for the decoded pixels (stride x height); the
// environment variable KVR_IMAGE_MAX_MB can lower the second for a process.
// Compressed data is also held to what its bytes can expand to (BMP RLE 1:1020,
// PNG 1:1032 per 8 bits, GIF and TIFF 1:4096 except fax codings, JPEG 512
// pixels per byte), with a megapixel of slack for small files.
struct KVRImageLimits
{
    int maxSide = 32768;
    std::uint64_t maxBytes = std::uint64_t(1) << 30;
};
KVRImageLimits KVRGetImageLimits();
// Fuzzers lower the caps to stay inside their memory budget.
void KVRSetImageLimits(const KVRImageLimits& limits);

class CKVRImage
{
public:
    CKVRImage();
    virtual ~CKVRImage();
    CKVRImage(const CKVRImage&) = delete;
    CKVRImage& operator=(const CKVRImage&) = delete;

    // These always give an object; a failed decode leaves it empty with
    // GetLastStatus() != Ok and GetLastReason() saying why, and every query
    // then answers 0 or fails.
    static std::unique_ptr<CKVRImage> FromFile(const std::string& path);
    static std::unique_ptr<CKVRImage> FromMemory(const void* data, std::size_t size);
    // A device-independent bitmap with its bits (copied). The bits' size
    // follows from the header (biSizeImage for RLE), as the header is all a
    // caller hands over.
    static std::unique_ptr<CKVRImage> FromBitmapInfo(const BITMAPINFO* info, const void* bits);
    // An owned, zeroed image of the given format (indexed formats get an empty palette).
    static std::unique_ptr<CKVRImage> Create(int width, int height, KVRPixelFormat format);

    KVRImageStatus GetLastStatus() const { return m_status; }
    const std::string& GetLastReason() const { return m_reason; }

    int GetWidth() const;
    int GetHeight() const;
    double GetHorizontalResolution() const; // dots per inch
    double GetVerticalResolution() const;
    void SetResolution(double dpiX, double dpiY);
    KVRPixelFormat GetPixelFormat() const;

    // Palette entries as 0xAARRGGBB; an image without palette answers 0.
    int GetPaletteCount() const;
    KVRImageStatus GetPalette(std::vector<std::uint32_t>& argb) const;
    KVRImageStatus SetPalette(const std::vector<std::uint32_t>& argb);

    KVRImageStatus RotateFlip(KVRRotateFlipType type);

    // format is the image's own format, or PixelFormat32bppRGB /
    // PixelFormat32bppARGB for a converted copy (blue, green, red, alpha).
    KVRImageStatus LockBits(const KVRRect& rect, KVRPixelFormat format, KVRBitmapData& data);
    KVRImageStatus UnlockBits(KVRBitmapData& data);

    // Writable pixels of an owned image (Create), rows top first.
    std::uint8_t* GetBits();
    int GetStride() const;

    // mimeType: "image/bmp", "image/gif", "image/jpeg", "image/tiff", "image/png".
    KVRImageStatus Save(const std::string& path, const std::string& mimeType) const;
    static std::vector<KVRImageCodecInfo> GetImageEncoders();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
    KVRImageStatus m_status = WrongState;
    mutable std::string m_reason;
    int m_locks = 0;
    friend struct CKVRImageAccess;
};
