// RefreshImage of a camera frame (grey to the 32-bit bottom-up display buffer,
// with and without a search overlay) against QImage::convertToFormat from
// Grayscale8 to RGB32 of the same frame, and the whole display work of one
// live-feed frame (buffer plus the paint into a window-sized image).
#include "CDIBSectionLite.h"
#include "CTelvaneView.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QThreadPool>
#include <benchmark/benchmark.h>

#include <random>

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
    for (auto _ : state)
    {
        view.RefreshImage(src);
        benchmark::DoNotOptimize(view.m_pDisplayBits.get());
    }
    state.SetBytesProcessed(state.iterations() * f.m_nWidth * f.m_nHeight);
}

// One live frame as the operator sees it: the buffer, then a best-fit paint.
void BM_LiveFrameDisplay(benchmark::State& state)
{
    const CEntityPict& f = TheFrame();
    CTelvaneView view;
    view.SetClientSize(1066, 820);
    ViewPictures src;
    src.pFrame = &f;
    view.ResetView(src);
    QImage window(1066, 820, QImage::Format_RGB32);
    CDIBSectionLite dib;
    for (auto _ : state)
    {
        view.RefreshImage(src);
        dib.Attach(view.m_bmih, view.m_pDisplayBits.get());
        const CTelvaneView::PaintPlan plan = view.Plan();
        QPainter painter(&window);
        dib.Stretch(&painter, 0, 0, plan.nDestWidth, plan.nDestHeight, plan.nSrcX, plan.nSrcY, plan.nSrcWidth,
                    plan.nSrcHeight);
        painter.end();
        benchmark::DoNotOptimize(window.constBits());
    }
}
} // namespace

BENCHMARK(BM_QImageConvert)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_QImageConvertOneThread)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RefreshImage)->Arg(0)->Arg(1)->ArgName("overlay")->Unit(benchmark::kMicrosecond)->UseRealTime();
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
