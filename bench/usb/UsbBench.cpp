// Latest-frame latency and CPU per frame of the USB camera's capture path
// (simulated device -> appsink -> newest sample -> the grey frame in the
// caller's buffer) against a bare pipeline of the same source that pulls
// every frame and copies its bytes into a buffer, in the same run.
//
// Formats: GRAY8, I420, YUY2, RGB (the source's frames as they are) and MJPG
// (the bare side decodes with jpegdec and copies the decoder's I420). Both
// sides run the same live videotestsrc (smpte) with a frame rate far above
// what it draws, so frames come as fast as they are made and the wall time
// measures the work, not a rate cap. One iteration waits for the next frame
// and delivers it. Counters:
//   ms_per_frame   wall time per delivered frame
//   cpu_ms_frame   process CPU time per delivered frame (every thread of the
//                  process: the source's, the decoder's and the caller's)
// Run with repetitions; the closing "ratio" lines divide the capture path's
// medians by the bare pipeline's medians of the same format and size.
#include "CKVRCamera.h"
#include "KVRSimulatedDevices.h"

#include <benchmark/benchmark.h>

#include "CMedianRunsReporter.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr int kFps = 100000;
const char* const kFormats[] = {"GRAY8", "I420", "YUY2", "RGB", "MJPG"};

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void Report(benchmark::State& state, double dWall, double dCpu, std::int64_t nFrames)
{
    state.counters["ms_per_frame"] = 1000.0 * dWall / double(nFrames);
    state.counters["cpu_ms_frame"] = 1000.0 * dCpu / double(nFrames);
    state.SetItemsProcessed(nFrames);
}

GstElement* Element(GstElement* bin, const char* factory)
{
    GstElement* e = gst_element_factory_make(factory, nullptr);
    gst_bin_add(GST_BIN(bin), e);
    return e;
}

void SetCaps(GstElement* filter, const std::string& caps)
{
    GstCaps* c = gst_caps_from_string(caps.c_str());
    g_object_set(filter, "caps", c, nullptr);
    gst_caps_unref(c);
}

// The simulated device's own chain (a JPEG device draws RGB and encodes
// full-range YUV), then for MJPG the decoder, into an appsink.
void BM_Bare(benchmark::State& state)
{
    const std::string format = kFormats[state.range(0)];
    const int w = int(state.range(1)), h = int(state.range(2));
    const bool jpeg = format == "MJPG";
    gst_init(nullptr, nullptr);
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* src = Element(pipeline, "videotestsrc");
    g_object_set(src, "is-live", TRUE, "pattern", 0, nullptr);
    GstElement* caps = Element(pipeline, "capsfilter");
    const std::string size = ", width=(int)" + std::to_string(w) + ", height=(int)" + std::to_string(h) +
                             ", framerate=(fraction)" + std::to_string(kFps) + "/1";
    SetCaps(caps, "video/x-raw, format=(string)" + (jpeg ? std::string("RGB") : format) + size);
    std::vector<GstElement*> chain = {src, caps};
    if (jpeg)
    {
        GstElement* convert = Element(pipeline, "videoconvert");
        GstElement* full = Element(pipeline, "capsfilter");
        SetCaps(full, "video/x-raw, format=(string)I420, colorimetry=(string)1:4:0:0");
        chain.insert(chain.end(), {convert, full, Element(pipeline, "jpegenc"), Element(pipeline, "jpegdec")});
    }
    GstElement* sink = Element(pipeline, "appsink");
    g_object_set(sink, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, nullptr);
    chain.push_back(sink);
    for (std::size_t k = 1; k < chain.size(); ++k)
        gst_element_link(chain[k - 1], chain[k]);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<std::uint8_t> buffer;
    // Warm up: the first frame.
    if (GstSample* s = gst_app_sink_pull_sample(GST_APP_SINK(sink)))
        gst_sample_unref(s);

    std::int64_t nFrames = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = CpuSeconds();
    for (auto _ : state)
    {
        GstSample* s = gst_app_sink_pull_sample(GST_APP_SINK(sink));
        if (s == nullptr)
        {
            state.SkipWithError("the bare pipeline stopped");
            break;
        }
        GstMapInfo map;
        GstBuffer* b = gst_sample_get_buffer(s);
        gst_buffer_map(b, &map, GST_MAP_READ);
        buffer.resize(map.size);
        std::memcpy(buffer.data(), map.data, map.size);
        gst_buffer_unmap(b, &map);
        gst_sample_unref(s);
        benchmark::DoNotOptimize(buffer.data());
        ++nFrames;
    }
    const double dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double dCpu = CpuSeconds() - c0;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (nFrames > 0)
        Report(state, dWall, dCpu, nFrames);
}

void BM_UsbCapture(benchmark::State& state)
{
    const std::string format = kFormats[state.range(0)];
    const int w = int(state.range(1)), h = int(state.range(2));
    kvr_capture::InitCapture();
    kvr_capture::ClearSimulatedDevices();
    kvr_capture::AddSimulatedDevices("Bench Cam," + format + ":" + std::to_string(w) + "x" + std::to_string(h) +
                                     ",pattern=smpte,fps=" + std::to_string(kFps));
    CKVRCamera camera;
    std::string strError;
    if (camera.Open(ModeFull, "bench", &strError) != 0 || camera.Graph() == nullptr)
    {
        state.SkipWithError(("open failed: " + strError).c_str());
        return;
    }
    std::int32_t fw = 0, fh = 0;
    std::uint8_t* pixels = nullptr;
    camera.CaptureFrame(&fw, &fh, &pixels, nullptr);

    std::int64_t nFrames = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = CpuSeconds();
    for (auto _ : state)
    {
        camera.Graph()->WaitForSampleAfter(camera.LastSampleSerial(), 1000);
        if (camera.CaptureFrame(&fw, &fh, &pixels, &strError) != 0)
        {
            state.SkipWithError(strError.c_str());
            break;
        }
        benchmark::DoNotOptimize(pixels);
        ++nFrames;
    }
    const double dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double dCpu = CpuSeconds() - c0;
    delete[] pixels;
    camera.Close(nullptr);
    if (nFrames > 0)
        Report(state, dWall, dCpu, nFrames);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int f = 0; f < int(std::size(kFormats)); ++f)
        for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}})
            b->Args({f, w, h});
}

// The console's lines, then for every format and size the capture path's
// medians over the bare pipeline's (or single runs without repetitions).
class CRatioReporter : public CMedianRunsReporter
{
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        const auto& runs = KeptRuns();
        for (const auto& [key, ours] : runs)
        {
            if (key.rfind("BM_UsbCapture|", 0) != 0)
                continue;
            const std::string args = key.substr(key.find('|') + 1);
            const auto bare = runs.find("BM_Bare|" + args);
            if (bare == runs.end())
                continue;
            const int f = std::atoi(args.c_str());
            char line[256];
            std::snprintf(line, sizeof line,
                          "ratio %s %s: wall %.3f / %.3f ms = %.3f, cpu %.3f / %.3f ms = %.3f (%s)\n",
                          kFormats[std::clamp(f, 0, int(std::size(kFormats)) - 1)],
                          args.substr(args.find('/') + 1).c_str(), ours.Counter("ms_per_frame"),
                          bare->second.Counter("ms_per_frame"),
                          ours.Counter("ms_per_frame") / bare->second.Counter("ms_per_frame"),
                          ours.Counter("cpu_ms_frame"), bare->second.Counter("cpu_ms_frame"),
                          ours.Counter("cpu_ms_frame") / bare->second.Counter("cpu_ms_frame"),
                          ours.median && bare->second.median ? "medians" : "single runs");
            out << line;
        }
    }

};
} // namespace

// Each format and size: the bare pipeline, then the capture path.
BENCHMARK(BM_Bare)->Apply(Sizes)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_UsbCapture)->Apply(Sizes)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
