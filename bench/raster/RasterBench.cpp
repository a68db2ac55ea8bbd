// A camera frame as the Ethernet camera sends it (a grey JPEG) translated
// into the caller's picture, against libjpeg-turbo decoding the same bytes to
// grey by itself. The picture lends one buffer for every frame, as the
// camera plug-ins do.
#include "CEntityPict.h"
#include "KVRRasterTranslator.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <algorithm>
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
    // The fixed seed repeats the same noise, disc places and dust from run to run, so timings
    // compare on identical pictures.
    std::mt19937 random(12345);
    std::normal_distribution<double> noise(0.0, 6.0);
    // The background rises from 170 at the top left to nearly 240 at the bottom right. The noise
    // can go beyond a byte's range, and converting such a double to unsigned char is undefined,
    // hence the clamp.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            grey[std::size_t(y) * width + x] =
                (unsigned char)std::clamp(170.0 + 50.0 * x / width + 20.0 * y / height + noise(random), 0.0, 255.0);
    std::uniform_real_distribution<double> where(0.1, 0.9);
    for (int k = 0; k < 12; ++k)
    {
        // The radius cycles through 2, 3 and 4 percent of the width: 25.6, 38.4 and 51.2 pixels at
        // 1280.
        const double cx = where(random) * width, cy = where(random) * height, r = 0.02 * width + 0.01 * width * (k % 3);
        for (int y = int(cy - r); y <= int(cy + r); ++y)
            for (int x = int(cx - r); x <= int(cx + r); ++x)
                if (x >= 0 && y >= 0 && x < width && y < height && std::hypot(x - cx, y - cy) <= r)
                    grey[std::size_t(y) * width + x] = (unsigned char)(30 + k);
        // a cross mark beside each disc
        for (int d = -int(r); d <= int(r); ++d)
        {
            // The mark can cross the right edge: at width 1280 a disc at cx = 1150 with r = 51.2
            // puts mx at 1278, and the arm reaches 51 further. Each arm is therefore clipped pixel
            // by pixel.
            const int mx = int(cx + 2.5 * r), my = int(cy);
            if (mx + d >= 0 && mx + d < width && my >= 0 && my < height)
                grey[std::size_t(my) * width + mx + d] = 40;
            if (my + d >= 0 && my + d < height && mx >= 0 && mx < width)
                grey[std::size_t(my + d) * width + mx] = 40;
        }
    }
    std::uniform_int_distribution<int> px(0, width - 1), py(0, height - 1);
    // One speck per 2000 pixels, so 655 draws at 1280 x 1024 and 153 at 640 x 480. Draws may
    // repeat a pixel.
    for (int k = 0; k < width * height / 2000; ++k)
        grey[std::size_t(py(random)) * width + px(random)] = 60;
    return grey;
}

struct Frame
{
    int width, height;
    std::vector<unsigned char> jpeg;
};

// Encodes a size on its first request and returns the same Frame afterwards, so the benchmarks of
// one size decode identical bytes. They call it before their timed loops, which keeps the encoding
// out of the results.
const Frame& GetFrame(int width, int height)
{
    // Holds pointers so that references already returned stay valid when the vector grows. The
    // frames live until the process ends.
    static std::vector<Frame*> frames;
    for (Frame* f : frames)
        if (f->width == width && f->height == height)
            return *f;
    const std::vector<unsigned char> grey = MakeFrame(width, height);
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // The null jpeg pointer makes the library allocate the output, which is why tjFree releases it
    // once the bytes are copied. Pitch 0 means rows without padding.
    if (tjCompress2(compressor, grey.data(), width, 0, height, TJPF_GRAY, &jpeg, &size, TJSAMP_GRAY, 90, 0) != 0)
        throw std::runtime_error("cannot encode the test frame");
    tjDestroy(compressor);
    auto* frame = new Frame{width, height, std::vector<unsigned char>(jpeg, jpeg + size)};
    tjFree(jpeg);
    frames.push_back(frame);
    return *frame;
}

// The baseline. Handle and output buffer are made once, outside the loop, so only the decoding is
// timed.
void BM_TurboJpegGrey(benchmark::State& state)
{
    const Frame& frame = GetFrame(int(state.range(0)), int(state.range(1)));
    tjhandle handle = tjInitDecompress();
    std::vector<unsigned char> pixels(std::size_t(frame.width) * frame.height);
    for (auto _ : state)
    {
        if (tjDecompress2(handle, frame.jpeg.data(), (unsigned long)frame.jpeg.size(), pixels.data(), frame.width, 0,
                          frame.height, TJPF_GRAY, 0) != 0)
            state.SkipWithError("tjDecompress2 failed");
        benchmark::DoNotOptimize(pixels.data());
    }
    tjDestroy(handle);
    // Throughput counts decoded grey bytes, not JPEG bytes: 1310720 per iteration at 1280 x 1024.
    // All three benchmarks count this way, so their rates compare directly.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * frame.width * frame.height);
}

void BM_TranslateRasterMem2Pict(benchmark::State& state)
{
    const Frame& frame = GetFrame(int(state.range(0)), int(state.range(1)));
    CEntityPict picture;
    picture.m_nWidth = frame.width;
    picture.m_nHeight = frame.height;
    picture.m_pPixels = new std::uint8_t[std::size_t(frame.width) * frame.height];
    std::uint8_t* lent = picture.m_pPixels;
    RasterOptions options{};
    options.Invert = true; // plain grey values, as the camera plug-in asks
    for (auto _ : state)
    {
        if (TranslateRasterMem2Pict(frame.jpeg.data(), std::int32_t(frame.jpeg.size()), &picture, &options, false) != 0)
            state.SkipWithError("TranslateRasterMem2Pict failed");
        benchmark::DoNotOptimize(picture.m_pPixels);
    }
    // A different pointer means the frames did not all go into the lent buffer, so the result is
    // reported as an error.
    if (picture.m_pPixels != lent)
        state.SkipWithError("the lent buffer was replaced");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * frame.width * frame.height);
}

void BM_TranslateRasterGMem2Pict(benchmark::State& state)
{
    const Frame& frame = GetFrame(int(state.range(0)), int(state.range(1)));
    // The block is filled once before timing and passed to every iteration, so it must outlive the
    // loop.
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

} // namespace

// Args arrive as range(0) = width and range(1) = height. The three registrations keep the same
// sizes so that their rows can be paired.
BENCHMARK(BM_TurboJpegGrey)->Args({1280, 1024})->Args({640, 480})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateRasterMem2Pict)->Args({1280, 1024})->Args({640, 480})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateRasterGMem2Pict)->Args({1280, 1024})->Args({640, 480})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
