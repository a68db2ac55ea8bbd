// The imaging layer on its own: bitmap header versions and compressions,
// icons, rotate/flip, locking, caps and the encoders.
#include "KVRImage.h"
#include "KVRImageSave.h"
#include "KVRWinTypes.h"
#include "WriterTable.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// The directory lives as long as this object: the constructor creates it and the destructor
// removes it with its contents. The process id in the name keeps two test processes running at
// once out of each other's files.
struct OwnTempDir
{
    std::filesystem::path path;
    OwnTempDir() : path(std::filesystem::temp_directory_path() / ("kvr_imaging_tests_" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(path);
    }
    ~OwnTempDir()
    {
        std::error_code ec;
        // The overload taking an error code is used because an exception leaving a destructor
        // would end the process; a directory that can't be removed is simply left behind.
        std::filesystem::remove_all(path, ec);
    }
};

std::filesystem::path TempDir()
{
    // Being a function-local static, the directory is made on the first call and removed at normal
    // process exit. All callers share it, so a test that reuses a file name overwrites the earlier
    // file.
    static const OwnTempDir dir;
    return dir.path;
}

// Stores the low 16 bits of v, low byte first. The vector isn't grown, so at + 1 must already be a
// valid index.
void Put16(Bytes& b, std::size_t at, unsigned v) { b[at] = std::uint8_t(v), b[at + 1] = std::uint8_t(v >> 8); }
void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

// A bitmap file: header of headerSize bytes (core when 12), palette entries of
// 3 or 4 bytes, then the bits as given (bottom row first unless height < 0).
Bytes Bmp(int headerSize, int width, int height, int bits, std::uint32_t compression,
          const std::vector<std::uint32_t>& palette, const Bytes& pixels, const std::vector<std::uint32_t>& masks = {})
{
    // The 12-byte core header goes with three-byte palette entries, the longer headers with
    // four-byte ones.
    const int entry = headerSize == 12 ? 3 : 4;
    // The file header takes 14 bytes, so a field at offset n of the info header lands at 14 + n.
    // Fields not written below stay zero.
    Bytes b(14 + std::size_t(headerSize), 0);
    b[0] = 'B', b[1] = 'M';
    Put32(b, 14, std::uint32_t(headerSize));
    if (headerSize == 12)
    {
        Put16(b, 18, unsigned(width)), Put16(b, 20, unsigned(height)), Put16(b, 22, 1), Put16(b, 24, unsigned(bits));
    }
    else
    {
        // A negative height passes through as two's complement: -2 is stored as 0xFFFFFFFE, which
        // marks rows stored from the top down.
        Put32(b, 18, std::uint32_t(width)), Put32(b, 22, std::uint32_t(height)), Put16(b, 26, 1);
        Put16(b, 28, unsigned(bits));
        // A field is written only if the header is long enough to hold it. With 16 bytes the
        // header ends at offset 30, so writing the compression there would run past the vector.
        if (headerSize >= 20)
            Put32(b, 30, compression);
        if (headerSize >= 36)
            Put32(b, 46, std::uint32_t(palette.size()));
        for (std::size_t i = 0; i < masks.size() && headerSize >= 52 + 4 * int(i) && i < 4; ++i)
            if (headerSize >= 56 || i < 3)
                Put32(b, 54 + 4 * i, masks[i]);
    }
    // A 40-byte header has no room for channel masks, so they follow it directly, ahead of the
    // palette. The vector grows by four bytes first because Put32 needs existing space.
    if (headerSize == 40)
        for (std::uint32_t m : masks)
            b.resize(b.size() + 4), Put32(b, b.size() - 4, m);
    // Colours are given as 0xRRGGBB but stored blue first: 0xFF0000 becomes 00 00 FF, plus a zero
    // byte in four-byte entries.
    for (std::uint32_t c : palette)
    {
        b.push_back(std::uint8_t(c)), b.push_back(std::uint8_t(c >> 8)), b.push_back(std::uint8_t(c >> 16));
        if (entry == 4)
            b.push_back(0);
    }
    // This must run before the pixels are appended, since the current size is then exactly the
    // pixel offset. For a 40-byte header and four colours that is 14 + 40 + 16 = 70. The total
    // size is written after the append for the same reason.
    Put32(b, 10, std::uint32_t(b.size()));
    b.insert(b.end(), pixels.begin(), pixels.end());
    Put32(b, 2, std::uint32_t(b.size()));
    return b;
}

// Every pixel as 0xAARRGGBB through a 32-bit lock.
std::vector<std::uint32_t> Argb(CKVRImage& image)
{
    // The pixels are returned top row first whatever the image's own format, so tests can compare
    // images of different formats directly.
    KVRBitmapData data;
    EXPECT_EQ(image.LockBits(KVRRect{0, 0, image.GetWidth(), image.GetHeight()}, PixelFormat32bppARGB, data), Ok);
    std::vector<std::uint32_t> out;
    for (int y = 0; y < data.Height; ++y)
        for (int x = 0; x < data.Width; ++x)
        {
            // The row offset is computed as a signed value, so a negative stride would work too.
            // In memory a pixel is blue, green, red, alpha: bytes 00 00 FF FF give 0xFFFF0000.
            const std::uint8_t* p = data.Scan0 + std::ptrdiff_t(y) * data.Stride + 4 * x;
            out.push_back((std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0]);
        }
    // The lock has to be given back, because RotateFlip answers WrongState on a locked image and
    // some tests rotate after reading the pixels.
    image.UnlockBits(data);
    return out;
}

// Callers pass temporaries and use the image after these bytes are gone, so the tests depend on
// FromMemory finishing with its input before it returns. A failed decode is reported, but the
// image is still handed back.
std::unique_ptr<CKVRImage> Decode(const Bytes& b)
{
    auto image = CKVRImage::FromMemory(b.data(), b.size());
    EXPECT_EQ(image->GetLastStatus(), Ok) << image->GetLastReason();
    return image;
}

const std::vector<std::uint32_t> kPalette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};

// 3 x 2, 8-bit, indexes 0 1 2 / 3 2 1 (top row first), stored bottom-up.
const Bytes kIndexes8 = {3, 2, 1, 0, 0, 1, 2, 0};
// These are kIndexes8 looked up in kPalette: black, red, green, then blue, green, red. The palette
// has zero in its top byte, yet the pixels are expected opaque.
const std::vector<std::uint32_t> kExpected = {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000};

TEST(Bmp, EveryHeaderVersionGivesTheSamePixels)
{
    // Headers of 12 and 16 bytes have no colour count, so the short palette shows only in the
    // pixel offset. For 12 bytes that is 14 + 12 + 4 * 3 = 38, leaving room for four entries
    // instead of 256.
    for (int headerSize : {12, 16, 40, 52, 56, 64, 108, 124})
    {
        auto image = Decode(Bmp(headerSize, 3, 2, 8, BI_RGB, kPalette, kIndexes8));
        EXPECT_EQ(image->GetPixelFormat(), PixelFormat8bppIndexed) << headerSize;
        EXPECT_EQ(Argb(*image), kExpected) << headerSize;
    }
}

TEST(Bmp, TopDownAndPixelOffsetZero)
{
    const Bytes topDown = {0, 1, 2, 0, 3, 2, 1, 0};
    EXPECT_EQ(Argb(*Decode(Bmp(40, 3, -2, 8, BI_RGB, kPalette, topDown))), kExpected);
    Bytes zeroOffset = Bmp(40, 3, 2, 8, BI_RGB, kPalette, kIndexes8);
    // With the offset zeroed, the decoder has to find the pixels itself, right after the header
    // and palette at byte 70.
    Put32(zeroOffset, 10, 0);
    EXPECT_EQ(Argb(*Decode(zeroOffset)), kExpected);
}

TEST(Bmp, LowBitDepths)
{
    // 2 bits: indexes 0 1 2 / 3 2 1 packed four to a byte.
    const Bytes two = {0b11100100, 0, 0, 0, 0b00011000, 0, 0, 0};
    // There is no two-bit format to decode into, so the indexes widen to four bits. The first
    // byte, 0b11100100, reads 3 2 1 from the left plus one unused pixel, and each row is padded to
    // four bytes.
    auto image = Decode(Bmp(40, 3, 2, 2, BI_RGB, kPalette, two));
    EXPECT_EQ(image->GetPixelFormat(), PixelFormat4bppIndexed);
    EXPECT_EQ(Argb(*image), kExpected);
    // The left pixel sits in the high nibble: 0x32 0x10 is 3 2 1 with a spare nibble, and 0x01
    // 0x20 is 0 1 2.
    const Bytes four = {0x32, 0x10, 0, 0, 0x01, 0x20, 0, 0};
    EXPECT_EQ(Argb(*Decode(Bmp(40, 3, 2, 4, BI_RGB, kPalette, four))), kExpected);
}

TEST(Bmp, RunLengthCompression)
{
    // RLE8: bottom row "3 2 1" as a literal run, top row "0" then a run of two 1s... as 0 1 2.
    const Bytes rle8 = {0, 3, 3, 2, 1, 0, 0, 0, 1, 0, 1, 1, 1, 2, 0, 1};
    // Traced: 0 3 opens a literal of three indexes, 3 2 1, with a zero padding it to an even
    // length; 0 0 ends the row; 1 0, 1 1 and 1 2 are runs of one pixel each; 0 1 ends the bitmap.
    EXPECT_EQ(Argb(*Decode(Bmp(40, 3, 2, 8, BI_RLE8, kPalette, rle8))), kExpected);
    // RLE4: the same rows with nibble runs; a delta skips a pixel, which stays index 0.
    const Bytes rle4 = {0, 3, 0x32, 0x10, 0, 0, 0, 2, 1, 0, 2, 0x12, 0, 1};
    // After the first row, 0 2 1 0 moves one pixel right and no rows up. The run 2 0x12 then
    // alternates its nibbles, giving 1 and 2, so the top row reads 0 1 2.
    EXPECT_EQ(Argb(*Decode(Bmp(40, 3, 2, 4, BI_RLE4, kPalette, rle4))), kExpected);
}

TEST(Bmp, BitFields)
{
    // 16-bit 4444 with alpha is not a pixel format of its own: it widens to ARGB.
    Bytes px(8, 0);
    // A row holds one 16-bit pixel padded to four bytes, so the second row starts at byte 4. This
    // first one is the bottom row and comes last in the expected pixels.
    Put16(px, 0, 0xF00F); // opaque blue
    Put16(px, 4, 0x8F00); // half-transparent red
    auto argb = Decode(Bmp(40, 1, 2, 16, 6, {}, px, {0x0F00, 0x00F0, 0x000F, 0xF000}));
    EXPECT_EQ(argb->GetPixelFormat(), PixelFormat32bppARGB);
    // Four-bit channels are stretched to the full range by repeating the digit: alpha 8 becomes
    // 0x88 and red F becomes 0xFF.
    EXPECT_EQ(Argb(*argb), (std::vector<std::uint32_t>{0x88FF0000, 0xFF0000FF}));
    // 10 bits a channel: the top eight are kept.
    Bytes wide(4, 0);
    // Dropping the low two bits turns 0x3FF into 0xFF, 0x200 into 0x80 and 0x004 into 0x01. No
    // alpha mask is given, so the result is opaque: 0xFFFF8001.
    Put32(wide, 0, (0x3FFu << 20) | (0x200u << 10) | 0x004u);
    auto rgb = Decode(Bmp(40, 1, 1, 32, BI_BITFIELDS, {}, wide, {0x3FF00000, 0xFFC00, 0x3FF}));
    EXPECT_EQ(rgb->GetPixelFormat(), PixelFormat32bppRGB);
    EXPECT_EQ(Argb(*rgb), (std::vector<std::uint32_t>{0xFFFF8001}));
}

// Wraps one image in an icon file: a 6-byte directory and a 16-byte entry, so the image starts at
// byte 22. The entry says 2 x 2 at 32 bits whatever is passed in; the tests expect the size and
// colours of the embedded image instead.
Bytes Icon(const Bytes& image)
{
    Bytes ico = {0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 32, 0};
    ico.resize(22, 0);
    Put32(ico, 14, std::uint32_t(image.size()));
    Put32(ico, 18, 22);
    ico.insert(ico.end(), image.begin(), image.end());
    return ico;
}

TEST(Ico, MaskGivesTransparency)
{
    // 2 x 2 at 8 bits: header with doubled height, palette, colour rows, mask rows.
    Bytes dib = Bmp(40, 2, 4, 8, BI_RGB, kPalette, {});
    // A bitmap inside an icon starts at its info header, so the 14-byte file header is cut off.
    dib.erase(dib.begin(), dib.begin() + 14);
    const Bytes colour = {1, 2, 0, 0, 3, 0, 0, 0};
    const Bytes mask = {0x40, 0, 0, 0, 0x80, 0, 0, 0}; // bottom right, top left transparent
    dib.insert(dib.end(), colour.begin(), colour.end());
    dib.insert(dib.end(), mask.begin(), mask.end());
    auto image = Decode(Icon(dib));
    EXPECT_EQ(image->GetPixelFormat(), PixelFormat32bppARGB);
    // Colour and mask rows are both stored bottom first. The top row is index 3 masked out, then
    // index 0; the bottom row is index 1, then index 2 masked out. Masked pixels keep their colour
    // and only lose their alpha, hence 0x000000FF and 0x0000FF00.
    EXPECT_EQ(Argb(*image), (std::vector<std::uint32_t>{0x000000FF, 0xFF000000, 0xFFFF0000, 0x0000FF00}));
}

TEST(Ico, PngInside)
{
    auto source = CKVRImage::Create(2, 1, PixelFormat24bppRGB);
    // Two 24-bit pixels in blue, green, red order, so 01 02 03 reads back as 0xFF030201.
    std::memcpy(source->GetBits(), "\x01\x02\x03\x04\x05\x06", 6);
    const auto path = TempDir() / "inner.png";
    ASSERT_EQ(source->Save(path.string(), "image/png"), Ok);
    std::ifstream in(path, std::ios::binary);
    const Bytes png((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(Argb(*Decode(Icon(png))), (std::vector<std::uint32_t>{0xFF030201, 0xFF060504}));
}

// Rotating a 1- or 4-bit image must move the same indexes as the 8-bit one.
TEST(RotateFlip, SubByteFormatsMatchEightBit)
{
    // Odd sizes that don't fill whole bytes: 11 pixels take two bytes at one bit, with five bits
    // spare, and six bytes at four bits, with a nibble spare. A rotation that handled whole bytes
    // only would show up here.
    const int w = 11, h = 5;
    for (KVRPixelFormat format : {PixelFormat1bppIndexed, PixelFormat4bppIndexed, PixelFormat24bppRGB})
        for (int type = 0; type < 8; ++type)
        {
            auto eight = CKVRImage::Create(w, h, PixelFormat8bppIndexed);
            auto other = CKVRImage::Create(w, h, format);
            std::vector<std::uint32_t> palette;
            for (int i = 0; i < 256; ++i)
                palette.push_back(0xFF000000u | std::uint32_t(i * 0x010101));
            eight->SetPalette(palette);
            // Values stay below the number of colours the narrower format can hold. The 24-bit
            // image also uses 16 levels and stores them directly as grey, matching the 8-bit
            // palette.
            const int levels = format == PixelFormat1bppIndexed ? 2 : 16;
            if (IsIndexedPixelFormat(format))
            {
                std::vector<std::uint32_t> small(palette.begin(), palette.begin() + levels);
                other->SetPalette(small);
            }
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    const int v = (x * 3 + y * 7) % levels;
                    eight->GetBits()[y * eight->GetStride() + x] = std::uint8_t(v);
                    std::uint8_t* row = other->GetBits() + y * other->GetStride();
                    // The leftmost pixel is the highest bit, so x = 10 goes to byte 1 shifted left
                    // by 5. Sub-byte pixels are ORed in, which relies on Create handing out zeroed
                    // rows.
                    if (format == PixelFormat1bppIndexed)
                        row[x >> 3] |= std::uint8_t(v << (7 - (x & 7)));
                    else if (format == PixelFormat4bppIndexed)
                        row[x >> 1] |= std::uint8_t(v << ((x & 1) ? 0 : 4));
                    else
                        row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = std::uint8_t(v);
                }
            ASSERT_EQ(eight->RotateFlip(KVRRotateFlipType(type)), Ok);
            ASSERT_EQ(other->RotateFlip(KVRRotateFlipType(type)), Ok);
            // Odd types include a quarter turn, so 11 x 5 becomes 5 x 11; even types keep the
            // size.
            EXPECT_EQ(other->GetWidth(), (type & 1) ? h : w);
            EXPECT_EQ(Argb(*other), Argb(*eight)) << std::hex << format << " type " << type;
        }
}

TEST(RotateFlip, FourQuarterTurnsAreTheIdentity)
{
    auto image = Decode(Bmp(40, 3, 2, 8, BI_RGB, kPalette, kIndexes8));
    for (int k = 0; k < 4; ++k)
        ASSERT_EQ(image->RotateFlip(Rotate90FlipNone), Ok);
    EXPECT_EQ(Argb(*image), kExpected);
    // The valid types are 0 to 7, so 9 has to be refused instead of being reduced to one of them.
    EXPECT_EQ(image->RotateFlip(KVRRotateFlipType(9)), InvalidParameter);
}

TEST(LockBits, WindowsAndConversions)
{
    auto image = Decode(Bmp(40, 3, 2, 8, BI_RGB, kPalette, kIndexes8));
    KVRBitmapData data;
    // The rectangle is x, y, width, height. Row 1 holds 3 2 1, so a window starting at x = 1 sees
    // 2 and 1.
    ASSERT_EQ(image->LockBits(KVRRect{1, 1, 2, 1}, PixelFormat8bppIndexed, data), Ok);
    EXPECT_EQ(data.Scan0[0], 2);
    EXPECT_EQ(data.Scan0[1], 1);
    EXPECT_EQ(image->RotateFlip(Rotate90FlipNone), WrongState) << "no rotation while locked";
    image->UnlockBits(data);
    // Starting at 2 with a width of 2 ends at 4, past the image width of 3. The window is refused,
    // not clipped.
    EXPECT_EQ(image->LockBits(KVRRect{2, 0, 2, 1}, PixelFormat8bppIndexed, data), InvalidParameter);
    // A lock may ask for the image's own format or, as below, a 32-bit one; an 8-bit image refuses
    // 24-bit.
    EXPECT_EQ(image->LockBits(KVRRect{0, 0, 1, 1}, PixelFormat24bppRGB, data), InvalidParameter);
    // The converted window gets a stride of its own, 2 pixels * 4 bytes = 8. It holds red and
    // green from the top row with the fourth byte set to FF, which also shows that the refused
    // rotation left the image alone.
    ASSERT_EQ(image->LockBits(KVRRect{1, 0, 2, 1}, PixelFormat32bppRGB, data), Ok);
    EXPECT_EQ(data.Stride, 8);
    EXPECT_EQ(std::memcmp(data.Scan0, "\x00\x00\xFF\xFF\x00\xFF\x00\xFF", 8), 0);
    image->UnlockBits(data);
}

TEST(Limits, DeclaredSizesAreCappedBeforeAllocating)
{
    // The limits apply to the whole process, so they are put back at the end. The checks in
    // between are EXPECT because a failing ASSERT would return early and leave the tiny limits to
    // later tests.
    const KVRImageLimits saved = KVRGetImageLimits();
    EXPECT_EQ(saved.maxSide, 32768);
    EXPECT_EQ(saved.maxBytes, std::uint64_t(1) << 30);
    KVRSetImageLimits(KVRImageLimits{2, 1 << 20});
    // Both temporaries last until the call has returned, so the pointer stays valid, and equal
    // arguments give equal sizes. Three pixels exceed the side limit of 2 although the byte limit
    // is ample.
    auto tooWide = CKVRImage::FromMemory(Bmp(40, 3, 2, 8, BI_RGB, kPalette, kIndexes8).data(),
                                         Bmp(40, 3, 2, 8, BI_RGB, kPalette, kIndexes8).size());
    EXPECT_EQ(tooWide->GetLastStatus(), OutOfMemory);
    EXPECT_NE(tooWide->GetLastReason().find("pixels per side"), std::string::npos) << tooWide->GetLastReason();
    // Here the sides pass, 10 against 100, but the pixels need at least 100 bytes against a limit
    // of 16.
    KVRSetImageLimits(KVRImageLimits{100, 16});
    auto tooBig = CKVRImage::Create(10, 10, PixelFormat8bppIndexed);
    EXPECT_EQ(tooBig->GetLastStatus(), OutOfMemory);
    EXPECT_NE(tooBig->GetLastReason().find("MB"), std::string::npos);
    KVRSetImageLimits(saved);
    EXPECT_EQ(tooBig->GetWidth(), 0);
}

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n)
{
    std::uint32_t c = 0xFFFFFFFF;
    for (std::size_t i = 0; i < n; ++i)
    {
        c ^= p[i];
        // Bitwise CRC-32 as PNG uses it, low bit first. The subtraction gives all ones when the
        // low bit is set and zero otherwise, so the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// A small grey file of each format whose header then claims width x height.
Bytes Claiming(const std::string& extension, std::uint32_t width, std::uint32_t height)
{
    const std::vector<std::uint8_t> grey(16 * 16, 128);
    const auto path = TempDir() / ("claim." + extension);
    EXPECT_EQ(KVRSaveGreyImage(path.string(), grey.data(), 16, 16, 16, 96, 96), 0);
    std::ifstream in(path, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto be32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = std::uint8_t(v >> (24 - 8 * i));
    };
    if (extension == "bmp")
        Put32(b, 18, width), Put32(b, 22, height);
    else if (extension == "png")
    {
        be32(16, width), be32(20, height); // IHDR data at 16, its CRC over type and data
        // The checksum sits after the 13 data bytes, at 16 + 13 = 29, and covers 17 bytes from the
        // chunk type on. If it weren't renewed, the file could be refused as corrupt before its
        // size was looked at.
        be32(29, Crc32(b.data() + 12, 17));
    }
    else if (extension == "gif")
        Put16(b, 6, width), Put16(b, 8, height);
    else if (extension == "jpg")
    {
        // The search starts after the two-byte start marker and looks for the baseline frame
        // header. Past the marker, length and precision come height and then width, high byte
        // first. The loop bound keeps i + 8 inside the file.
        for (std::size_t i = 2; i + 9 < b.size(); ++i)
            if (b[i] == 0xFF && b[i + 1] == 0xC0)
            {
                b[i + 5] = std::uint8_t(height >> 8), b[i + 6] = std::uint8_t(height);
                b[i + 7] = std::uint8_t(width >> 8), b[i + 8] = std::uint8_t(width);
                break;
            }
    }
    else if (extension == "tif")
    {
        // Little-endian, as our encoder writes: patch tags 256 and 257 of the first directory.
        const std::uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | std::uint32_t(b[7]) << 24;
        const unsigned count = b[ifd] | b[ifd + 1] << 8;
        for (unsigned e = 0; e < count; ++e)
        {
            // The directory opens with a two-byte count, followed by 12-byte entries: tag, type,
            // count and, at byte 8, the value.
            const std::size_t at = ifd + 2 + 12 * e;
            const unsigned tag = b[at] | b[at + 1] << 8, type = b[at + 2] | b[at + 3] << 8;
            if (tag == 256 || tag == 257)
            {
                const std::uint32_t v = tag == 256 ? width : height;
                // Type 3 is a 16-bit value and takes the first two bytes of the field; otherwise
                // the field is written as 32 bits.
                if (type == 3)
                    Put16(b, at + 8, v);
                else
                    Put32(b, at + 8, v);
            }
        }
    }
    return b;
}

TEST(Limits, EveryFormatNamesThePixelsPerSideCap)
{
    for (const char* extension : {"bmp", "png", "gif", "jpg", "tif"})
    {
        SCOPED_TRACE(extension);
        // A control case: writing the true size back must leave a readable file, so the refusals
        // below come from the claimed size and not from the patching.
        const Bytes fits = Claiming(extension, 16, 16);
        EXPECT_EQ(CKVRImage::FromMemory(fits.data(), fits.size())->GetLastStatus(), Ok);
        // 33000 is over the limit of 32768 but still fits the 16-bit size fields of GIF and JPEG.
        // Width, height and both together are tried, since a check on one side alone would pass
        // some of them.
        for (auto [w, h] : {std::pair{33000u, 16u}, {16u, 33000u}, {33000u, 33000u}})
        {
            const Bytes big = Claiming(extension, w, h);
            auto image = CKVRImage::FromMemory(big.data(), big.size());
            EXPECT_EQ(image->GetLastStatus(), OutOfMemory);
            EXPECT_NE(image->GetLastReason().find("more than the 32768 pixels per side"), std::string::npos)
                << image->GetLastReason();
        }
    }
}

TEST(SaveGrey, EveryExtensionWritesAReadableFile)
{
    // The stride is larger than the width, leaving three padding bytes per row. A writer that
    // assumed packed rows would shift the picture from the second row on.
    const int w = 9, h = 4, stride = 12;
    std::vector<std::uint8_t> grey(std::size_t(stride) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            grey[std::size_t(y) * stride + x] = std::uint8_t(20 * y + 9 * x);
    for (const char* name : {"a.bmp", "a.BMP", "a.png", "a.tif", "a.tiff", "a.gif", "a.jpg", "a.jpeg"})
    {
        const auto path = TempDir() / name;
        std::string reason;
        ASSERT_EQ(KVRSaveGreyImage(path.string(), grey.data(), w, h, stride, 300, 150, &reason), 0) << reason;
        auto image = CKVRImage::FromFile(path.string());
        ASSERT_EQ(image->GetLastStatus(), Ok) << name << image->GetLastReason();
        ASSERT_EQ(image->GetWidth(), w);
        ASSERT_EQ(image->GetHeight(), h);
        const bool lossy = std::string(name).find(".jp") != std::string::npos;
        const auto argb = Argb(*image);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                // Red, green and blue are equal in a grey picture, so the lowest byte, blue,
                // stands for the pixel. Only JPEG may differ, by up to 6 levels.
                const int got = int(argb[std::size_t(y) * w + x] & 255), want = grey[std::size_t(y) * stride + x];
                EXPECT_LE(std::abs(got - want), lossy ? 6 : 0) << name << " " << x << "," << y;
            }
        // GIF has no field for dots per inch, so it is left out. The tolerance allows for formats
        // that store whole pixels per metre: 300 dpi becomes 11811, which reads back slightly
        // under 300.
        if (std::string(name).find(".gif") == std::string::npos)
        {
            EXPECT_NEAR(image->GetHorizontalResolution(), 300, 0.5) << name;
        }
    }
    std::string reason;
    const auto bad = TempDir() / "a.xyz";
    // An unknown extension has to fail with a reason naming it, and without leaving an empty file
    // behind.
    EXPECT_NE(KVRSaveGreyImage(bad.string(), grey.data(), w, h, stride, 96, 96, &reason), 0);
    EXPECT_NE(reason.find("xyz"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(bad));
    EXPECT_NE(KVRSaveGreyImage((TempDir() / "a.bmp").string(), nullptr, w, h, stride, 96, 96), 0);
}

TEST(Encoders, KeepTheColoursOfEachFormat)
{
    // Each row holds two pixels. 0x80 is indexes 1 0 and 0x12 is 1 2; the 16-bit rows are low byte
    // first, so 0x1F 0xF8 is 0xF81F, full red and blue, followed by full green.
    struct
    {
        KVRPixelFormat format;
        Bytes row;
    } cases[] = {
        {PixelFormat1bppIndexed, {0x80}},
        {PixelFormat4bppIndexed, {0x12}},
        {PixelFormat16bppRGB565, {0x1F, 0xF8, 0xE0, 0x07}},
        {PixelFormat16bppRGB555, {0x1F, 0x7C, 0xE0, 0x03}},
        {PixelFormat24bppRGB, {1, 2, 3, 4, 5, 6}},
        {PixelFormat32bppARGB, {1, 2, 3, 255, 4, 5, 6, 0}},
    };
    for (auto& c : cases)
        for (const char* mime : {"image/bmp", "image/png", "image/tiff"})
        {
            auto image = CKVRImage::Create(2, 1, c.format);
            if (IsIndexedPixelFormat(c.format))
            {
                std::vector<std::uint32_t> palette = {0xFF102030, 0xFF405060, 0xFF708090};
                palette.resize(c.format == PixelFormat1bppIndexed ? 2 : 3);
                ASSERT_EQ(image->SetPalette(palette), Ok);
            }
            std::memcpy(image->GetBits(), c.row.data(), c.row.size());
            // The name has no extension and is reused in each round, so the MIME type alone picks
            // the encoder and the reader must recognise the format from the content.
            const auto path = TempDir() / "encoded";
            ASSERT_EQ(image->Save(path.string(), mime), Ok) << mime << image->GetLastReason();
            auto back = CKVRImage::FromFile(path.string());
            ASSERT_EQ(back->GetLastStatus(), Ok) << mime << " " << std::hex << c.format << back->GetLastReason();
            auto want = Argb(*image);
            auto got = Argb(*back);
            // Alpha isn't required to survive a 32-bit bitmap, so just the colour of the first
            // pixel is compared there. PNG and TIFF must return both pixels exactly, including the
            // one with zero alpha.
            if (c.format == PixelFormat32bppARGB && std::string(mime) == "image/bmp")
                EXPECT_EQ(got[0] & 0xFFFFFF, want[0] & 0xFFFFFF);
            else
                EXPECT_EQ(got, want) << mime << " " << std::hex << c.format;
        }
    auto image = CKVRImage::Create(1, 1, PixelFormat24bppRGB);
    EXPECT_EQ(image->Save((TempDir() / "x").string(), "image/x-unknown"), InvalidParameter);
    EXPECT_EQ(CKVRImage::GetImageEncoders().size(), 5u);
}

} // namespace

// Every encoder in the write-safety table, and the file reads back.
TEST(ImageWriters, ALinkIsReplacedAndNewImagesTakeTheUmask)
{
    using namespace writer_table;
    for (const char* ext : {"bmp", "png", "jpg", "tif", "gif"})
    {
        const std::string name = std::string("frame.") + ext;
        // The callback returns an empty string on success and the reason otherwise. It refers to
        // name by reference, so the case must not outlive this round of the loop.
        WriterCase c = Writer(name, name, [&](const std::filesystem::path& folder) {
            std::vector<std::uint8_t> pixels(16 * 12);
            for (std::size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = std::uint8_t(i);
            std::string reason;
            const std::string path = (folder / name).string();
            if (KVRSaveGreyImage(path, pixels.data(), 16, 12, 16, 96, 96, &reason) != 0)
                return reason;
            auto image = CKVRImage::FromFile(path);
            // Reading the file back catches a writer that reports success but leaves something
            // unusable. The explicit std::string() gives this return the same type as the one
            // above, which the lambda's deduced return type requires.
            return image && image->GetLastStatus() == Ok && image->GetWidth() == 16 ? std::string()
                                                                                   : "it does not read back";
        });
        c.Temporaries({HelperTemporary(name)});
        CheckLinksAreNotFollowed(c);
        CheckModesFollowTheUmask(c);
    }
}

