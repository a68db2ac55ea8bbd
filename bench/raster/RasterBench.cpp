// A camera frame as the Ethernet camera sends it (a grey JPEG) translated
// into the caller's picture, against libjpeg-turbo decoding the same bytes to
// grey by itself. The picture lends one buffer for every frame, as the
// camera plug-ins do.
//
// BM_FrameOptions: a 1280 x 1024 frame (argument 0: grey, 1: colour 4:2:0)
// translated with the options a camera plug-in passes (argument 1: 0 plain
// grey, 1 ink, 2 a quarter turn, 3 a half turn, 4 mirrored), against the
// bare decode of the same bytes (tjDecompress2 to grey, or to blue, green,
// red for colour). Before timing, ours must equal the bare decode put
// through the same turn, mirror and inversion (colour: the mean of blue,
// green and red). Argument 2: 0 warm, 1 cold (64 MB written before each
// side). The order alternates; counters: ours_ms, bare_ms (medians) and
// ours_per_bare.
#include "CEntityPict.h"
#include "KVRRasterTranslator.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <turbojpeg.h>
#include <vector>

namespace
{

// Noisy light background with a gradient, a dozen dark discs and marks, some dust.
std::vector<unsigned char> MakeFrame(int width, int height)
{
    std::vector<unsigned char> grey(std::size_t(width) * height);
    // The fixed seed makes a second call with the same size build the same picture, so repeated
    // runs decode the same bytes.
    std::mt19937 random(12345);
    std::normal_distribution<double> noise(0.0, 6.0);
    // The ramp climbs from 170 at the top left to just under 240 at the bottom right. The clamp
    // comes before the cast because noise could push a value past 255, and converting an
    // out-of-range double to unsigned char is undefined.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            grey[std::size_t(y) * width + x] =
                (unsigned char)std::clamp(170.0 + 50.0 * x / width + 20.0 * y / height + noise(random), 0.0, 255.0);
    std::uniform_real_distribution<double> where(0.1, 0.9);
    // k % 3 cycles the radius through 2, 3 and 4 percent of the width: 25.6, 38.4 and 51.2 pixels
    // at 1280. The discs get greys 30 to 41, far below the background.
    for (int k = 0; k < 12; ++k)
    {
        const double cx = where(random) * width, cy = where(random) * height, r = 0.02 * width + 0.01 * width * (k % 3);
        for (int y = int(cy - r); y <= int(cy + r); ++y)
            for (int x = int(cx - r); x <= int(cx + r); ++x)
                if (x >= 0 && y >= 0 && x < width && y < height && std::hypot(x - cx, y - cy) <= r)
                    grey[std::size_t(y) * width + x] = (unsigned char)(30 + k);
        // a cross mark beside each disc
        for (int d = -int(r); d <= int(r); ++d)
        {
            // The mark lies 2.5 radii right of the centre and can cross the frame's edge, so both
            // arms are clipped pixel by pixel. With cx = 1150 and r = 51.2, mx is 1278 and the
            // horizontal arm would run to 1329 in a frame 1280 wide.
            const int mx = int(cx + 2.5 * r), my = int(cy);
            if (mx + d >= 0 && mx + d < width && my >= 0 && my < height)
                grey[std::size_t(my) * width + mx + d] = 40;
            if (my + d >= 0 && my + d < height && mx >= 0 && mx < width)
                grey[std::size_t(my + d) * width + mx] = 40;
        }
    }
    std::uniform_int_distribution<int> px(0, width - 1), py(0, height - 1);
    // One speck per 2000 pixels, rounded down: 655 at 1280 x 1024. Two specks may land on the same
    // pixel.
    for (int k = 0; k < width * height / 2000; ++k)
        grey[std::size_t(py(random)) * width + px(random)] = 60;
    return grey;
}

// Takes its samples by value, so sorting leaves the caller's vector in order. An even count gives
// the upper of the two middle values: of 100 samples, index 50. An empty vector gives 0.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Copies the picture as rows without padding, using the size the picture holds after translation.
// A quarter turn swaps width and height but not the byte count, so in a comparison only the order
// of the bytes shows the turn.
std::vector<std::uint8_t> Pixels(const CEntityPict& p)
{
    return std::vector<std::uint8_t>(p.m_pPixels, p.m_pPixels + std::size_t(p.m_nWidth) * std::size_t(p.m_nHeight));
}

struct Frame
{
    int width, height;
    std::vector<unsigned char> jpeg;
};

// Quality 90, the library's own encoder.
std::vector<unsigned char> Encode(const std::vector<unsigned char>& pixels, int width, int height, int pixelFormat,
                                  int subsampling)
{
    tjhandle compressor = tjInitCompress();
    // A null pointer with size 0 makes tjCompress2 allocate the output itself, which is why it has
    // to go back through tjFree once the bytes are copied out.
    unsigned char* data = nullptr;
    unsigned long size = 0;
    if (tjCompress2(compressor, pixels.data(), width, 0, height, pixelFormat, &data, &size, subsampling, 90, 0) != 0)
        throw std::runtime_error("cannot encode the test frame");
    tjDestroy(compressor);
    std::vector<unsigned char> bytes(data, data + size);
    tjFree(data);
    return bytes;
}

// Encodes a frame the first time its size is asked for and returns the kept one afterwards, since
// the benchmark library may call a benchmark function several times. The vector holds pointers so
// that references already handed out stay valid when it grows.
const Frame& GetFrame(int width, int height)
{
    static std::vector<Frame*> frames;
    for (Frame* f : frames)
        if (f->width == width && f->height == height)
            return *f;
    auto* frame = new Frame{width, height, Encode(MakeFrame(width, height), width, height, TJPF_GRAY, TJSAMP_GRAY)};
    frames.push_back(frame);
    return *frame;
}

void BM_TurboJpegGrey(benchmark::State& state)
{
    const Frame& frame = GetFrame(int(state.range(0)), int(state.range(1)));
    tjhandle handle = tjInitDecompress();
    // The handle and the output buffer are made before the loop, so that only the decode is timed.
    std::vector<unsigned char> pixels(std::size_t(frame.width) * frame.height);
    for (auto _ : state)
    {
        if (tjDecompress2(handle, frame.jpeg.data(), (unsigned long)frame.jpeg.size(), pixels.data(), frame.width, 0,
                          frame.height, TJPF_GRAY, 0) != 0)
            state.SkipWithError("tjDecompress2 failed");
        benchmark::DoNotOptimize(pixels.data());
    }
    tjDestroy(handle);
    // Throughput counts decoded grey pixels, not JPEG bytes: 1310720 per iteration at 1280 x 1024.
    // The translating benchmarks count the same way, so their rates compare directly.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * frame.width * frame.height);
}

void BM_TranslateRasterMem2Pict(benchmark::State& state)
{
    const Frame& frame = GetFrame(int(state.range(0)), int(state.range(1)));
    CEntityPict picture;
    picture.m_nWidth = frame.width;
    picture.m_nHeight = frame.height;
    picture.m_pPixels = new std::uint8_t[std::size_t(frame.width) * frame.height];
    // Remembered so that the check after the loop can tell whether the translator wrote into this
    // buffer or put another in its place; the timing is meant for the lent buffer.
    std::uint8_t* lent = picture.m_pPixels;
    RasterOptions options{};
    options.Invert = true; // plain grey values, as the camera plug-in asks
    for (auto _ : state)
    {
        if (TranslateRasterMem2Pict(frame.jpeg.data(), std::int32_t(frame.jpeg.size()), &picture, &options, false) != 0)
            state.SkipWithError("TranslateRasterMem2Pict failed");
        benchmark::DoNotOptimize(picture.m_pPixels);
    }
    if (picture.m_pPixels != lent)
        state.SkipWithError("the lent buffer was replaced");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * frame.width * frame.height);
}

void BM_TranslateRasterGMem2Pict(benchmark::State& state)
{
    const Frame& frame = GetFrame(int(state.range(0)), int(state.range(1)));
    // The block is filled once, before timing, and the same handle is translated in every
    // iteration. It is freed only after the loop.
    HKVRGLOBAL block = KVRGlobalAlloc(frame.jpeg.size());
    std::memcpy(KVRGlobalLock(block), frame.jpeg.data(), frame.jpeg.size());
    KVRGlobalUnlock(block);
    CEntityPict picture;
    picture.m_nWidth = frame.width;
    picture.m_nHeight = frame.height;
    picture.m_pPixels = new std::uint8_t[std::size_t(frame.width) * frame.height];
    for (auto _ : state)
    {
        if (TranslateRasterGMem2Pict(block, &picture, nullptr, false) != 0)
            state.SkipWithError("TranslateRasterGMem2Pict failed");
        benchmark::DoNotOptimize(picture.m_pPixels);
    }
    KVRGlobalFree(block);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * frame.width * frame.height);
}

const std::vector<unsigned char>& ColourJpeg()
{
    static const std::vector<unsigned char> jpeg = []
    {
        const int width = 1280, height = 1024;
        const std::vector<unsigned char> grey = MakeFrame(width, height);
        std::vector<unsigned char> bgr(grey.size() * 3);
        // Three different channels give the JPEG real chroma to decode. A grey of 200 becomes blue
        // 200, green 150, red 155.
        for (std::size_t k = 0; k < grey.size(); ++k)
        {
            bgr[3 * k] = grey[k];
            bgr[3 * k + 1] = (unsigned char)(grey[k] * 3 / 4);
            bgr[3 * k + 2] = (unsigned char)(255 - grey[k] / 2);
        }
        return Encode(bgr, width, height, TJPF_BGR, TJSAMP_420);
    }();
    return jpeg;
}

void EvictCaches()
{
    // 64 << 20 is 67108864 bytes. The buffer is static, so it is allocated once and later calls
    // only write it.
    static std::vector<unsigned char> sweep(std::size_t(64) << 20);
    static unsigned char value = 0;
    std::memset(sweep.data(), ++value, sweep.size());
    benchmark::DoNotOptimize(sweep.data());
    benchmark::ClobberMemory();
}

// The bare decode through the options, written plainly: the picture's bytes.
std::vector<unsigned char> Expected(const std::vector<unsigned char>& bare, bool colour, int width, int height,
                                    const RasterOptions& o)
{
    std::vector<unsigned char> grey(std::size_t(width) * height);
    for (std::size_t k = 0; k < grey.size(); ++k)
    {
        // The mean is an integer division that rounds down: 200, 150 and 155 give 505 / 3 = 168.
        // The comparison is exact, so the translator has to round the same way.
        const unsigned g = colour ? (unsigned(bare[3 * k]) + bare[3 * k + 1] + bare[3 * k + 2]) / 3 : bare[k];
        // Invert set keeps the decoded value; Invert clear gives its complement, so 168 becomes
        // 87.
        grey[k] = (unsigned char)(o.Invert ? g : 255 - g);
    }
    std::vector<unsigned char> out(grey.size());
    // One branch applies per pixel, and a rotation wins over the mirror. For the quarter turn the
    // output rows are height long: in a 1280 x 1024 frame the top left pixel goes to row 0, column
    // 1023, and the top right one to row 1279, column 1023.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const unsigned char v = grey[std::size_t(y) * width + x];
            if (o.Rotation == 90) // clockwise: row x, column height - 1 - y
                out[std::size_t(x) * height + (height - 1 - y)] = v;
            else if (o.Rotation == 180)
                out[std::size_t(height - 1 - y) * width + (width - 1 - x)] = v;
            else if (o.Flags & RasterFlipLeftRight)
                out[std::size_t(y) * width + (width - 1 - x)] = v;
            else
                out[std::size_t(y) * width + x] = v;
        }
    return out;
}

void BM_FrameOptions(benchmark::State& state)
{
    const bool colour = state.range(0) != 0, cold = state.range(2) != 0;
    const int width = 1280, height = 1024;
    const std::vector<unsigned char>& jpeg = colour ? ColourJpeg() : GetFrame(width, height).jpeg;
    RasterOptions o{};
    // Only option 1 clears Invert; the turns and the mirror work on plain grey values.
    o.Invert = state.range(1) != 1;
    o.Rotation = state.range(1) == 2 ? 90 : state.range(1) == 3 ? 180 : 0;
    o.Flags = state.range(1) == 4 ? std::uint32_t(RasterFlipLeftRight) : 0u;
    tjhandle handle = tjInitDecompress();
    std::vector<unsigned char> bare(std::size_t(width) * height * (colour ? 3 : 1));
    auto bareDecode = [&]
    {
        return tjDecompress2(handle, jpeg.data(), (unsigned long)jpeg.size(), bare.data(), width, 0, height,
                             colour ? TJPF_BGR : TJPF_GRAY, 0) == 0;
    };
    // No buffer is set here. The untimed check below makes the first translation into this
    // picture, and the timed calls go on with the same one.
    CEntityPict picture;
    auto ours = [&]
    { return TranslateRasterMem2Pict(jpeg.data(), std::int32_t(jpeg.size()), &picture, &o, false) == 0; };
    // Both sides must have run before Expected reads bare and Pixels reads the picture; the short
    // circuit keeps that order. The match is byte for byte, without tolerance.
    if (!bareDecode() || !ours() || Pixels(picture) != Expected(bare, colour, width, height, o))
    {
        state.SkipWithError("the translated frame is not the bare decode through the options");
        tjDestroy(handle);
        return;
    }
    std::vector<double> oursMs, bareMs;
    bool oursFirst = false;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state)
    {
        // Swaps which side goes first, so neither always profits from what the other left in the
        // caches. In the first iteration side 0 is ours and side 1 the bare decode; in the second
        // it is the reverse.
        oursFirst = !oursFirst;
        double a = 0, b = 0;
        for (int side = 0; side < 2; ++side)
        {
            // Done before each side, not once per iteration, or the second side would find the
            // JPEG already cached by the first. The clock starts after it.
            if (cold)
                EvictCaches();
            const auto t0 = Clock::now();
            const bool ok = (side == 0) == oursFirst ? ours() : bareDecode();
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            if (!ok)
                state.SkipWithError("a decode failed");
            ((side == 0) == oursFirst ? a : b) = ms;
        }
        oursMs.push_back(a);
        bareMs.push_back(b);
        // The library's own time column shows our side only, in seconds; the bare decode appears
        // just in the counters.
        state.SetIterationTime(a / 1000.0);
    }
    tjDestroy(handle);
    state.counters["ours_ms"] = Median(oursMs);
    state.counters["bare_ms"] = Median(bareMs);
    // A ratio of the two medians, not a median of per-iteration ratios. Below 1 the translator is
    // the faster side.
    state.counters["ours_per_bare"] = Median(oursMs) / Median(bareMs);
}

} // namespace

// The product gives 2 x 5 x 2 = 20 runs. With 100 iterations, each side goes first 50 times.
// Manual time is needed because an iteration also holds the bare decode and the cache sweeps.
BENCHMARK(BM_FrameOptions)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4}, {0, 1}})
    ->ArgNames({"colour", "options", "cold"})
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurboJpegGrey)->Args({1280, 1024})->Args({640, 480})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateRasterMem2Pict)->Args({1280, 1024})->Args({640, 480})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateRasterGMem2Pict)->Args({1280, 1024})->Args({640, 480})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
