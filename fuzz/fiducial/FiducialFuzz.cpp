// A template file as the station loads it (CFiducial::Load), and the trailer
// reader on the same bytes. The template must come out either invalid or
// with its object inside its picture.
#include "FuzzRoots.h"
#include "CFiducial.h"
#include "CMainFrame.h"
#include "CMainFrameTestPeer.h"
#include "KVRRasterTranslator.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
std::filesystem::path g_root;
CMainFrame* g_pFrame = nullptr;

// Every bad file is logged: empty the logs now and then, or they grow by
// gigabytes in a few minutes.
void EmptyLogsNowAndThen()
{
    static unsigned calls = 0;
    if (++calls % 2000 != 0)
        return;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(g_root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".html")
            std::filesystem::resize_file(it->path(), 0, ec);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("KVR_IMAGE_MAX_MB", "64", 1);
    // Below the run's scratch folder (TMPDIR honoured, removed at exit).
    g_root = std::filesystem::path(kvrfuzz::Scratch()) / "fiducial";
    std::error_code ec;
    std::filesystem::create_directories(g_root, ec);
    setenv("KVR_DATA_ROOT", g_root.c_str(), 1);
    setenv("KVR_CONFIG_ROOT", g_root.c_str(), 1);
    setenv("KVR_RUNTIME_DIR", g_root.c_str(), 1);
    SetRasterTranslatorLogFile((g_root / "RasterFuzz.html").c_str());
    // The template reads the reference point and resolutions of the main window.
    g_pFrame = new CMainFrame();
    Prefs(*g_pFrame).m_nIFidCenter = 240;
    Prefs(*g_pFrame).m_nJFidCenter = 320;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 22))
        return 0;
    EmptyLogsNowAndThen();
    FiducialTrailer trailer;
    ParseFiducialTrailer(data, size, trailer);

    const std::string path = (g_root / "3_Fid.bmp").string();
    if (std::FILE* f = std::fopen(path.c_str(), "wb"))
    {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    CFiducial fid;
    if (fid.Load(path) && fid.IsValid())
    {
        const CPictRgn& r = fid.m_rcObject;
        if (r.m_nFirstI < 0 || r.m_nFirstJ < 0 || r.m_nLastI >= fid.m_picTemplate.m_nHeight ||
            r.m_nLastJ >= fid.m_picTemplate.m_nWidth || r.m_nFirstI > r.m_nLastI || r.m_nFirstJ > r.m_nLastJ)
            std::abort();
    }
    return 0;
}
