// GIF through giflib: the first frame on its logical screen, 8-bit indexed.
#include "ImageCodecs.h"

#include <gif_lib.h>

namespace kvrimg
{
namespace
{

// State that giflib hands back to the callbacks through UserData. Reading uses data, size and pos,
// with pos never above size; writing uses out alone. The pointers are borrowed, so their targets
// must outlive the gif handle.
struct GifIo
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
    std::vector<std::uint8_t>* out;
};

int ReadProc(GifFileType* gif, GifByteType* buf, int n)
{
    auto* io = static_cast<GifIo*>(gif->UserData);
    // Clips the request to what is left: asked for 10 bytes with 4 remaining, it returns 4, and
    // giflib treats the short count as a read error. A negative n becomes 0 before the cast, which
    // would otherwise make it huge.
    const std::size_t count = std::min<std::size_t>(std::size_t(std::max(n, 0)), io->size - io->pos);
    std::memcpy(buf, io->data + io->pos, count);
    io->pos += count;
    return int(count);
}

int WriteProc(GifFileType* gif, const GifByteType* buf, int n)
{
    auto* io = static_cast<GifIo*>(gif->UserData);
    io->out->insert(io->out->end(), buf, buf + n);
    return n;
}

std::string GifError(int code)
{
    const char* text = GifErrorString(code);
    // GifErrorString returns null for a code it does not know, and a std::string must not be built
    // from null.
    return text ? text : "unknown error";
}

// Walks the records until the first image, picking up transparency on the way, then paints that
// frame on a canvas of the logical screen size. Later frames are not read.
Result ReadFirstFrame(GifFileType* gif, std::size_t size, Decoded& out)
{
    // -1 means no transparent index. The control block precedes its image, so the value has to be
    // remembered across records; a later block replaces an earlier one.
    int transparent = -1;
    for (;;)
    {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            return Result::Fail(GenericError, "gif data is not valid: " + GifError(gif->Error));
        if (type == TERMINATE_RECORD_TYPE)
            return Result::Fail(GenericError, "gif file holds no image");
        if (type == EXTENSION_RECORD_TYPE)
        {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
                return Result::Fail(GenericError, "gif extension is not valid: " + GifError(gif->Error));
            // block[0] is the length of the sub-block and the data follows it; a graphics control
            // block needs 4 bytes.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
            {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
                    transparent = gcb.TransparentColor;
            }
            // The remaining sub-blocks must be read up to the null that ends them, or the next
            // record type would be taken from the middle of the extension.
            while (block)
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                    return Result::Fail(GenericError, "gif extension is not valid: " + GifError(gif->Error));
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR)
            return Result::Fail(GenericError, "gif image descriptor is not valid: " + GifError(gif->Error));
        const GifImageDesc& d = gif->Image;
        if (d.Width <= 0 || d.Height <= 0)
            return Result::Fail(GenericError, Format("gif frame of %d x %d pixels is not valid", d.Width, d.Height));
        // A screen size of 0 falls back to the extent of the frame: Left 10 and Width 50 give a
        // canvas 60 wide.
        const int canvasW = gif->SWidth > 0 ? gif->SWidth : d.Left + d.Width;
        const int canvasH = gif->SHeight > 0 ? gif->SHeight : d.Top + d.Height;
        // LZW with 12-bit codes expands at most about 4096 to 1.
        if (Result r = CheckExpansion("gif", canvasW, canvasH, size, 4096); !r.ok())
            return r;
        // The frame may be larger than the canvas, and its size sets the row buffer and the number
        // of rows decoded, so it is checked separately.
        if (Result r = CheckExpansion("gif", d.Width, d.Height, size, 4096); !r.ok())
            return r;
        // A colour table of the frame's own takes precedence over the global one.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (map && map->Colors && map->ColorCount > 0)
        {
            for (int i = 0; i < map->ColorCount && i < 256; ++i)
            {
                const GifColorType& c = map->Colors[i];
                const std::uint32_t a = i == transparent ? 0 : 255;
                out.palette.push_back((a << 24) | (std::uint32_t(c.Red) << 16) | (std::uint32_t(c.Green) << 8) | c.Blue);
            }
            out.hasPalette = true;
        }
        if (Result r = Allocate(out, "gif", canvasW, canvasH, PixelFormat8bppIndexed, false); !r.ok())
            return r;
        // Canvas outside the frame shows the transparent index if there is one, else the
        // background colour. An index beyond the palette is replaced by 0, since
        // CheckPaletteIndexes would later reject the image for it.
        int fill = transparent >= 0 ? transparent : gif->SBackGroundColor;
        if (fill < 0 || fill >= int(out.palette.size()))
            fill = 0;
        std::memset(out.pixels.get(), fill, std::size_t(out.stride) * canvasH);
        std::vector<GifPixelType> line(std::size_t(d.Width));
        // Interlaced rows arrive in four passes. For a height of 10 the order is 0, 8, then 4,
        // then 2, 6, then 1, 3, 5, 7, 9.
        static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        const int passes = d.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass)
            for (int y = d.Interlace ? start[pass] : 0; y < d.Height; y += d.Interlace ? step[pass] : 1)
            {
                if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR)
                    return Result::Fail(GenericError, Format("gif row %d cannot be read: %s", y,
                                                             GifError(gif->Error).c_str()));
                const int cy = d.Top + y;
                // Rows off the canvas are dropped only after DGifGetLine, because the compressed
                // stream has to be consumed in order.
                if (cy < 0 || cy >= canvasH || d.Left >= canvasW)
                    continue;
                // Cuts the row at the right edge: on a canvas 100 wide, Left 90 and Width 20 copy
                // 10 pixels.
                const int n = std::min(d.Width, canvasW - d.Left);
                std::memcpy(out.Row(cy) + d.Left, line.data(), std::size_t(n));
            }
        return {};
    }
}

} // namespace

Result DecodeGif(const std::uint8_t* data, std::size_t size, Decoded& out)
{
    GifIo io{data, size, 0, nullptr};
    int error = 0;
    GifFileType* gif = DGifOpen(&io, ReadProc, &error);
    if (!gif)
        return Result::Fail(GenericError, "gif header is not valid: " + GifError(error));
    // Decoded into a local, so out stays untouched when the frame cannot be read.
    Decoded image;
    Result r = ReadFirstFrame(gif, size, image);
    // Closed before the result is looked at, so success and failure both release the handle.
    DGifCloseFile(gif, &error);
    if (!r.ok())
        return r;
    out = std::move(image);
    return {};
}

// Writes a single frame. Indexed images keep their indexes; other formats are reduced to 256
// colours. Alpha is not stored.
Result EncodeGif(const View& v, const std::string& path)
{
    std::vector<GifByteType> indexes(std::size_t(v.width) * v.height);
    std::vector<GifColorType> colours;
    if (v.format == PixelFormat8bppIndexed || v.format == PixelFormat4bppIndexed || v.format == PixelFormat1bppIndexed)
    {
        const int bits = GetPixelFormatSize(v.format);
        for (int y = 0; y < v.height; ++y)
        {
            const std::uint8_t* row = v.Row(y);
            GifByteType* o = indexes.data() + std::size_t(y) * v.width;
            for (int x = 0; x < v.width; ++x)
                o[x] = bits == 8 ? row[x] : bits == 4 ? ((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15)
                                                      : ((row[x >> 3] >> (7 - (x & 7))) & 1);
        }
        // The table covers each index the bit depth allows. Entries past a short palette are
        // black; with no palette a grey ramp is used, where 4-bit index 5 becomes 5 * 255 / 15 =
        // 85.
        const std::size_t n = std::size_t(1) << bits;
        for (std::size_t i = 0; i < n; ++i)
        {
            std::uint32_t c;
            if (v.palette && i < v.palette->size())
                c = (*v.palette)[i];
            else if (v.palette && !v.palette->empty())
                c = 0xFF000000u;
            else
            {
                const std::uint32_t g = std::uint32_t(i * 255 / (n - 1));
                c = (g << 16) | (g << 8) | g;
            }
            colours.push_back(GifColorType{GifByteType(c >> 16), GifByteType(c >> 8), GifByteType(c)});
        }
    }
    else
    {
        const std::size_t count = std::size_t(v.width) * v.height;
        std::vector<GifByteType> r(count), g(count), b(count);
        std::vector<std::uint8_t> bgra(std::size_t(v.width) * 4);
        for (int y = 0; y < v.height; ++y)
        {
            ConvertRowToBGRA(v.format, v.palette, v.Row(y), v.width, bgra.data(), false);
            for (int x = 0; x < v.width; ++x)
            {
                const std::size_t i = std::size_t(y) * v.width + x;
                b[i] = bgra[4 * x], g[i] = bgra[4 * x + 1], r[i] = bgra[4 * x + 2];
            }
        }
        int size = 256;
        colours.resize(256);
        if (GifQuantizeBuffer(unsigned(v.width), unsigned(v.height), &size, r.data(), g.data(), b.data(),
                              indexes.data(), colours.data()) == GIF_ERROR)
            return Result::Fail(GenericError, "gif colour reduction failed");
        colours.resize(256);
    }
    // Finds the smallest depth that holds the table, at least 1: 2 colours give 1, 16 give 4, 256
    // give 8. GifMakeMapObject returns null unless the count is a power of two.
    int bits = 1;
    while ((std::size_t(1) << bits) < colours.size())
        ++bits;
    colours.resize(std::size_t(1) << bits);
    std::vector<std::uint8_t> bytes;
    GifIo io{nullptr, 0, 0, &bytes};
    int error = 0;
    GifFileType* gif = EGifOpen(&io, WriteProc, &error);
    if (!gif)
        return Result::Fail(GenericError, "gif writer could not be created: " + GifError(error));
    ColorMapObject* map = GifMakeMapObject(int(colours.size()), colours.data());
    // giflib needs the screen descriptor, then the image descriptor, then the rows; && stops at
    // the first failure. The null map makes the frame use the screen's colours.
    bool ok = map && EGifPutScreenDesc(gif, v.width, v.height, bits, 0, map) != GIF_ERROR &&
              EGifPutImageDesc(gif, 0, 0, v.width, v.height, false, nullptr) != GIF_ERROR;
    for (int y = 0; ok && y < v.height; ++y)
        ok = EGifPutLine(gif, indexes.data() + std::size_t(y) * v.width, v.width) != GIF_ERROR;
    // Read before closing, because EGifCloseFile frees the handle.
    const int encodeError = gif->Error;
    // Closing writes the trailer, so a failure here also means incomplete data.
    if (EGifCloseFile(gif, &error) == GIF_ERROR)
        ok = false;
    GifFreeMapObject(map);
    if (!ok)
        return Result::Fail(GenericError, "gif encoding failed: " + GifError(encodeError ? encodeError : error));
    // The file is created only once the whole GIF is in memory, so an encoding error leaves the
    // path untouched.
    return WriteFile(path, bytes);
}

} // namespace kvrimg
