// RefreshImage of a camera frame (grey to the 32-bit bottom-up display buffer,
// with and without a search overlay) against a plain SSE2 loop on one thread
// that makes the same buffer of the same frame (counter x_plain), and the
// whole display work of one live-feed frame (buffer plus the paint into a
// window-sized image) against the plain loop plus the same paint. Qt's
// QImage::convertToFormat of the frame is timed too, for scale.
#include "CDIBSectionLite.h"
#include "CTelvaneView.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QThreadPool>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <emmintrin.h>
#include <random>
#include <vector>

namespace
{
CEntityPict Frame(int width, int height)
{
    CEntityPict p;
    p.Initialize(CEntityPict::FlagGrey, width, height, 1000, 1000, nullptr, nullptr);
    std::mt19937 rng(7);
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j)
            p.Row(i)[j] = std::uint8_t(rng());
    return p;
}

const CEntityPict& TheFrame()
{
    static CEntityPict frame = Frame(1280, 1024);
    return frame;
}

void BM_QImageConvert(benchmark::State& state)
{
    const CEntityPict& f = TheFrame();
    const QImage grey(f.m_pPixels, f.m_nWidth, f.m_nHeight, f.m_nWidth, QImage::Format_Grayscale8);
    for (auto _ : state)
    {
        QImage rgb = grey.convertToFormat(QImage::Format_RGB32);
        benchmark::DoNotOptimize(rgb.constBits());
    }
    state.SetBytesProcessed(state.iterations() * f.m_nWidth * f.m_nHeight);
}

// Qt converts large images on its thread pool; the same on one thread shows
// the cost per core.
void BM_QImageConvertOneThread(benchmark::State& state)
{
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    BM_QImageConvert(state);
    QThreadPool::globalInstance()->setMaxThreadCount(threads);
}

// The plain reference: grey to blue, green, red, 255, rows bottom up, 16
// pixels at a time with SSE2, ordinary stores, one thread.
void PlainFill(const CEntityPict& f, std::uint8_t* bits)
{
    const int w = f.m_nWidth, h = f.m_nHeight;
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    for (int i = 0; i < h; ++i)
    {
        const std::uint8_t* src = f.Row(i);
        std::uint8_t* dst = bits + std::size_t(h - 1 - i) * std::size_t(w) * 4;
        int j = 0;
        for (; j + 16 <= w; j += 16)
        {
            const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j));
            const __m128i lo = _mm_unpacklo_epi8(g, g), hi = _mm_unpackhi_epi8(g, g);
            auto* out = reinterpret_cast<__m128i*>(dst + std::size_t(j) * 4);
            _mm_storeu_si128(out + 0, _mm_or_si128(_mm_unpacklo_epi16(lo, lo), alpha));
            _mm_storeu_si128(out + 1, _mm_or_si128(_mm_unpackhi_epi16(lo, lo), alpha));
            _mm_storeu_si128(out + 2, _mm_or_si128(_mm_unpacklo_epi16(hi, hi), alpha));
            _mm_storeu_si128(out + 3, _mm_or_si128(_mm_unpackhi_epi16(hi, hi), alpha));
        }
        for (; j < w; ++j)
        {
            const std::uint32_t v = 0xFF000000u | std::uint32_t(src[j]) * 0x010101u;
            std::memcpy(dst + std::size_t(j) * 4, &v, 4);
        }
    }
}

double g_plainFill = 0.0, g_plainDisplay = 0.0; // seconds per frame

double PerIteration(const benchmark::State& state, std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count() / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}

void BM_PlainFill(benchmark::State& state)
{
    const CEntityPict& f = TheFrame();
    std::vector<std::uint8_t> bits(std::size_t(f.m_nWidth) * f.m_nHeight * 4);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        PlainFill(f, bits.data());
        benchmark::DoNotOptimize(bits.data());
    }
    g_plainFill = PerIteration(state, std::chrono::steady_clock::now() - t0);
    state.SetBytesProcessed(state.iterations() * f.m_nWidth * f.m_nHeight);
}

void BM_RefreshImage(benchmark::State& state)
{
    const CEntityPict& f = TheFrame();
    CTelvaneView view;
    view.SetClientSize(1066, 420);
    ViewPictures src;
    src.pFrame = &f;
    if (state.range(0))
    {
        src.bShowResult = true;
        src.dDiameter = 0.08;
        src.nFoundI = 400;
        src.nFoundJ = 600;
        src.rcFound = CPictRgn(360, 440, 560, 640, 5000);
    }
    // The buffer is the plain loop's, pixel for pixel, without an overlay.
    if (!state.range(0))
    {
        view.RefreshImage(src);
        std::vector<std::uint8_t> plain(std::size_t(f.m_nWidth) * f.m_nHeight * 4);
        PlainFill(f, plain.data());
        if (std::memcmp(plain.data(), view.m_pDisplayBits.get(), plain.size()) != 0)
        {
            state.SkipWithError("the buffer is not the plain loop's");
            return;
        }
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        view.RefreshImage(src);
        benchmark::DoNotOptimize(view.m_pDisplayBits.get());
    }
    const double seconds = PerIteration(state, std::chrono::steady_clock::now() - t0);
    if (g_plainFill > 0.0)
        state.counters["x_plain"] = seconds / g_plainFill;
    state.SetBytesProcessed(state.iterations() * f.m_nWidth * f.m_nHeight);
}

// One live frame as the operator sees it: the buffer, then a best-fit paint;
// plain: the plain loop's buffer and the same paint.
void LiveFrame(benchmark::State& state, bool plain)
{
    const CEntityPict& f = TheFrame();
    CTelvaneView view;
    view.SetClientSize(1066, 820);
    ViewPictures src;
    src.pFrame = &f;
    view.ResetView(src);
    view.RefreshImage(src);
    QImage window(1066, 820, QImage::Format_RGB32);
    CDIBSectionLite dib;
    std::vector<std::uint8_t> bits(std::size_t(f.m_nWidth) * f.m_nHeight * 4);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        if (plain)
            PlainFill(f, bits.data());
        else
            view.RefreshImage(src);
        dib.Attach(view.m_bmih, plain ? bits.data() : view.m_pDisplayBits.get());
        const CTelvaneView::PaintPlan plan = view.Plan();
        QPainter painter(&window);
        dib.Stretch(&painter, 0, 0, plan.nDestWidth, plan.nDestHeight, plan.nSrcX, plan.nSrcY, plan.nSrcWidth,
                    plan.nSrcHeight);
        painter.end();
        benchmark::DoNotOptimize(window.constBits());
    }
    const double seconds = PerIteration(state, std::chrono::steady_clock::now() - t0);
    if (plain)
        g_plainDisplay = seconds;
    else if (g_plainDisplay > 0.0)
        state.counters["x_plain"] = seconds / g_plainDisplay;
}
void BM_LivePlainDisplay(benchmark::State& state) { LiveFrame(state, true); }
void BM_LiveFrameDisplay(benchmark::State& state) { LiveFrame(state, false); }
} // namespace

BENCHMARK(BM_QImageConvert)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_QImageConvertOneThread)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Each reference first: the ratio counters divide by its last run.
BENCHMARK(BM_PlainFill)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RefreshImage)->Arg(0)->Arg(1)->ArgName("overlay")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LivePlainDisplay)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LiveFrameDisplay)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
