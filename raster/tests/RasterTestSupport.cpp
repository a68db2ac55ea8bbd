/*
 * Gives the tests a private temp folder, a log they can reset, hand-built bitmaps and a way to run
 * ImageMagick. A bitmap starts in MakeDib, gets its pixels through DibRow and becomes file bytes
 * in BmpFile, which TranslateBytes can pass to the translator. The ImageMagick helpers go through
 * Run, which collects the child's output in a file under TempDir. The log lives in the same
 * folder, so ResetLog has to come before the translation whose messages LogText should return.
 */
#include "RasterTestSupport.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program; Run hands the environment on to the child.
extern char** environ;

namespace rastertest
{

namespace
{
// The test run's own folder, removed when the run ends.
struct OwnTempDir
{
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    std::filesystem::path path;
    OwnTempDir() : path(std::filesystem::temp_directory_path() / ("kvr_raster_tests_" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(path);
    }
    ~OwnTempDir()
    {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};
} // namespace

std::filesystem::path TempDir()
{
    // Created on the first call and destroyed at normal program exit, which is what removes the
    // folder.
    static const OwnTempDir dir;
    return dir.path;
}

static std::filesystem::path LogPath() { return TempDir() / "RasterTests.html"; }

void ResetLog()
{
    // Removing a file that doesn't exist is not an error, so the first test of a run can call this
    // too.
    std::filesystem::remove(LogPath());
    SetRasterTranslatorLogFile(LogPath().c_str());
}

std::string LogText()
{
    // If nothing was logged and the file is missing, the stream yields no characters and the
    // result is an empty string.
    std::ifstream in(LogPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Dib MakeDib(int width, int height, int bitCount, std::uint32_t compression, const std::vector<std::uint32_t>& palette,
            const std::vector<std::uint32_t>& masks)
{
    Dib dib;
    // Four bytes for each mask and each colour follow the 40-byte header: 256 colours and no masks
    // make 1064 bytes.
    dib.header.resize(40 + 4 * masks.size() + 4 * palette.size());
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = std::uint16_t(bitCount);
    h.biCompression = compression;
    h.biXPelsPerMeter = 3780; // 96 dpi
    h.biYPelsPerMeter = 3780;
    h.biClrUsed = std::uint32_t(palette.size());
    std::memcpy(dib.header.data(), &h, 40);
    // Masks go in before the colours, directly behind the header, where bit-field bitmaps keep
    // them.
    std::size_t at = 40;
    for (std::uint32_t m : masks)
        std::memcpy(dib.header.data() + at, &m, 4), at += 4;
    for (std::uint32_t c : palette)
        std::memcpy(dib.header.data() + at, &c, 4), at += 4;
    // Pixels start as zero, so callers may OR bits into a row or fill only part of it. A negative
    // height marks a top-down bitmap and only its size counts here.
    dib.bits.assign(std::size_t(DibRowBytes(width, bitCount)) * std::size_t(height < 0 ? -height : height), 0);
    return dib;
}

std::uint8_t* DibRow(Dib& dib, int y)
{
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib.header.data());
    const int rows = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    // Bottom-up bitmaps store the last row first: with 30 rows, row 0 is stored row 29. A negative
    // height means the rows are already top first. y isn't range-checked.
    const int stored = h->biHeight < 0 ? y : rows - 1 - y;
    return dib.bits.data() + std::size_t(DibRowBytes(h->biWidth, h->biBitCount)) * stored;
}

Bytes BmpFile(const Dib& dib)
{
    BITMAPFILEHEADER f{};
    f.bfType = 0x4D42;
    // Pixels begin after the file header and the whole info block, for example at 14 + 1064 = 1078
    // for a 256-colour bitmap.
    f.bfOffBits = std::uint32_t(14 + dib.header.size());
    f.bfSize = std::uint32_t(f.bfOffBits + dib.bits.size());
    Bytes out(14);
    std::memcpy(out.data(), &f, 14);
    out.insert(out.end(), dib.header.begin(), dib.header.end());
    out.insert(out.end(), dib.bits.begin(), dib.bits.end());
    return out;
}

Bytes GreyBmp(int width, int height, std::uint8_t (*value)(int i, int j))
{
    // Entry g is the grey g, so the index stored for a pixel is also its grey level.
    std::vector<std::uint32_t> grey(256);
    for (std::uint32_t g = 0; g < 256; ++g)
        grey[g] = (g << 16) | (g << 8) | g;
    Dib dib = MakeDib(width, height, 8, BI_RGB, grey);
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j)
            DibRow(dib, i)[j] = value(i, j);
    return BmpFile(dib);
}

Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

int Run(const std::vector<std::string>& argv, std::string* output)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end in a null pointer. Its entries point into argv, which has to
    // outlive the spawn and hold at least the program name.
    args.push_back(nullptr);
    // Output goes to a file because a pipe that nobody reads during the polling could fill and
    // block the child. Calls in one process share this name, so they must not overlap.
    const auto outPath = TempDir() / ("run_" + std::to_string(::getpid()) + ".out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    // The steady clock keeps the limit at 60 seconds even if the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;)
    {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        // After the kill, the blocking waitpid collects the child so that it doesn't remain as a
        // zombie.
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (output)
    {
        const Bytes bytes = ReadFile(outPath);
        output->assign(bytes.begin(), bytes.end());
    }
    std::filesystem::remove(outPath);
    // A child ended by a signal has no exit code and counts as -1, like one that could not start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static std::string ConvertProgram()
{
    // The real program, not a wrapper that may change what it is asked.
    return std::filesystem::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
}

bool HaveImageMagick()
{
    // The program is started once per process and the answer kept, so the check is cheap in each
    // test.
    static const bool have = Run({ConvertProgram(), "-version"}) == 0;
    return have;
}

bool DecodeWithImageMagick(const std::filesystem::path& path, int width, int height, Bytes& rgba)
{
    std::string out;
    // [0]: the first image of an icon or animation.
    if (Run({ConvertProgram(), path.string() + "[0]", "-depth", "8", "rgba:-"}, &out) != 0)
        return false;
    // Four bytes per pixel: 29 x 13 needs 1508. A different count means the size is not the
    // expected one, and rgba stays untouched.
    if (out.size() != std::size_t(width) * height * 4)
        return false;
    rgba.assign(out.begin(), out.end());
    return true;
}

int RunConvert(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{ConvertProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv);
}

std::int32_t TranslateBytes(const Bytes& bytes, CEntityPict& picture, const RasterOptions* options, bool flip)
{
    return TranslateRasterMem2Pict(bytes.data(), std::int32_t(bytes.size()), &picture, options, flip);
}

std::vector<std::uint8_t> Pixels(const CEntityPict& picture)
{
    // An empty vector makes a comparison fail cleanly instead of reading through a null pointer.
    if (!picture.m_pPixels)
        return {};
    return std::vector<std::uint8_t>(picture.m_pPixels,
                                     picture.m_pPixels + std::size_t(picture.m_nWidth) * picture.m_nHeight);
}

} // namespace rastertest
