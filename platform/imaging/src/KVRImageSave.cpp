/*
 * Saves a buffer of 8-bit grey pixels as an image file whose type follows from the path's
 * extension. The input and extension are checked first; then the rows are copied into a CKVRImage
 * with a grey palette, which does the writing. Failures, including standard exceptions, return 1
 * with a text in reason if the caller gave one; success returns 0.
 */
#include "KVRImageSave.h"

#include "KVRImage.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

int KVRSaveGreyImage(const std::string& path, const std::uint8_t* pixels, int width, int height, int stride,
                     double dpiX, double dpiY, std::string* reason)
{
    auto fail = [&](const std::string& why) {
        if (reason)
            *reason = why;
        return 1;
    };
    try
    {
        // Stride counts bytes, so it must cover the width; this also turns away negative strides.
        if (!pixels || width <= 0 || height <= 0 || stride < width)
            return fail("no pixels to save");
        std::string ext = std::filesystem::path(path).extension().string();
        // tolower is undefined for negative values, hence the unsigned char parameter.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        std::string mime;
        if (ext == ".bmp")
            mime = "image/bmp";
        else if (ext == ".jpg" || ext == ".jpeg")
            mime = "image/jpeg";
        else if (ext == ".png")
            mime = "image/png";
        else if (ext == ".tif" || ext == ".tiff")
            mime = "image/tiff";
        else if (ext == ".gif")
            mime = "image/gif";
        else
            return fail("the file extension \"" + ext + "\" names no image format");
        auto image = CKVRImage::Create(width, height, PixelFormat8bppIndexed);
        if (image->GetLastStatus() != Ok)
            return fail(image->GetLastReason());
        std::vector<std::uint32_t> grey(256);
        // Each index maps to the grey of the same value; EncodePng writes exactly this palette as
        // plain greyscale.
        for (std::uint32_t i = 0; i < 256; ++i)
            grey[i] = 0xFF000000u | (i << 16) | (i << 8) | i;
        image->SetPalette(grey);
        image->SetResolution(dpiX > 0 ? dpiX : 96.0, dpiY > 0 ? dpiY : 96.0);
        // Source and image may pad their rows differently, so each row is copied alone and without
        // its padding.
        for (int y = 0; y < height; ++y)
            std::memcpy(image->GetBits() + std::size_t(y) * image->GetStride(), pixels + std::size_t(y) * stride,
                        std::size_t(width));
        if (image->Save(path, mime) != Ok)
            return fail(image->GetLastReason().empty() ? "cannot write " + path : image->GetLastReason());
        return 0;
    }
    catch (const std::exception& e)
    {
        return fail(e.what());
    }
}
