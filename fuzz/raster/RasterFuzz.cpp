// TranslateRasterMem2Pict on the input, with options taken from its last
// bytes, into a picture that lends a buffer as the camera plug-ins do.
#include "CEntityPict.h"
#include "KVRRasterTranslator.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
std::filesystem::path LogFolder() { return std::filesystem::temp_directory_path() / "kvr_raster_fuzz_log"; }

void EmptyLogsNowAndThen()
{
    static unsigned calls = 0;
    if (++calls % 2000 != 0)
        return;
    std::error_code ec;
    for (const char* name : {"RasterFuzz.html", "MasterLog.html"})
        std::filesystem::resize_file(LogFolder() / name, 0, ec);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The translator's own imaging copy reads its cap from here.
    setenv("KVR_IMAGE_MAX_MB", "64", 1);
    // Failures are logged: keep the records in a folder of our own and empty
    // the logs now and then, or they grow by gigabytes in a few minutes.
    std::filesystem::create_directories(LogFolder());
    SetRasterTranslatorLogFile((LogFolder() / "RasterFuzz.html").c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > (1u << 24))
        return 0;
    EmptyLogsNowAndThen();
    RasterOptions options{};
    const std::uint8_t tail = data[size - 1];
    options.Rotation = (tail & 3) * 90 + ((tail & 4) ? 360 : 0);
    options.Flags = (tail >> 3) & 3;
    options.Invert = (tail & 0x20) != 0;
    options.CropX = (tail & 0x40) ? 1 : -1;
    options.CropY = (tail & 0x80) ? 2 : -1;
    CEntityPict picture;
    picture.m_nWidth = 16;
    picture.m_nHeight = 16;
    picture.m_pPixels = new std::uint8_t[256];
    TranslateRasterMem2Pict(data, std::int32_t(size), &picture, &options, (tail & 1) != 0);
    return 0;
}
