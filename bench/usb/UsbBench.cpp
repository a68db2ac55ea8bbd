// Latest-frame latency and CPU per frame of the USB camera's capture path
// (simulated device -> appsink -> newest sample -> raster translator -> the
// caller's grey buffer) against a bare videotestsrc ! appsink pipeline that
// pulls every frame and copies it into the caller's buffer, in the same run.
//
// Both sources are the same live videotestsrc (smpte, 8-bit grey) with a
// frame rate above what it can make, so frames come as fast as they are
// drawn. One iteration waits for the next frame and delivers it. Counters:
//   ms_per_frame   wall time per delivered frame
//   cpu_ms_frame   process CPU time per delivered frame (all threads)
//   x_bare         ms_per_frame over the bare pipeline's at the same size
//   cpu_x_bare     the same for CPU time
#include "CKVRCamera.h"
#include "KVRSimulatedDevices.h"

#include <benchmark/benchmark.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

namespace
{
constexpr int kFps = 1000;

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Reference
{
    double dWall = 0, dCpu = 0;
};
std::map<std::int64_t, Reference> g_bare;

std::int64_t Key(int w, int h)
{
    return std::int64_t(w) * 100000 + h;
}

void Report(benchmark::State& state, double dWall, double dCpu, std::int64_t nFrames)
{
    const double dMs = 1000.0 * dWall / double(nFrames);
    const double dCpuMs = 1000.0 * dCpu / double(nFrames);
    state.counters["ms_per_frame"] = dMs;
    state.counters["cpu_ms_frame"] = dCpuMs;
    state.SetItemsProcessed(nFrames);
    const auto w = int(state.range(0)), h = int(state.range(1));
    if (auto it = g_bare.find(Key(w, h)); it != g_bare.end() && it->second.dWall > 0)
    {
        state.counters["x_bare"] = dMs / it->second.dWall;
        state.counters["cpu_x_bare"] = dCpuMs / it->second.dCpu;
    }
    else
        g_bare[Key(w, h)] = {dMs, dCpuMs};
}

void BM_BareAppsink(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    gst_init(nullptr, nullptr);
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* src = gst_element_factory_make("videotestsrc", nullptr);
    GstElement* caps = gst_element_factory_make("capsfilter", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    g_object_set(src, "is-live", TRUE, "pattern", 0, nullptr);
    GstCaps* c = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "GRAY8", "width", G_TYPE_INT, w,
                                     "height", G_TYPE_INT, h, "framerate", GST_TYPE_FRACTION, kFps, 1, nullptr);
    g_object_set(caps, "caps", c, nullptr);
    gst_caps_unref(c);
    g_object_set(sink, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), src, caps, sink, nullptr);
    gst_element_link_many(src, caps, sink, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<std::uint8_t> buffer(std::size_t(w) * h);
    // Warm up: the first frame.
    if (GstSample* s = gst_app_sink_pull_sample(GST_APP_SINK(sink)))
        gst_sample_unref(s);

    std::int64_t nFrames = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = CpuSeconds();
    for (auto _ : state)
    {
        GstSample* s = gst_app_sink_pull_sample(GST_APP_SINK(sink));
        GstMapInfo map;
        GstBuffer* b = gst_sample_get_buffer(s);
        gst_buffer_map(b, &map, GST_MAP_READ);
        std::memcpy(buffer.data(), map.data, std::min(buffer.size(), std::size_t(map.size)));
        gst_buffer_unmap(b, &map);
        gst_sample_unref(s);
        benchmark::DoNotOptimize(buffer.data());
        ++nFrames;
    }
    const double dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double dCpu = CpuSeconds() - c0;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    g_bare.erase(Key(w, h));
    Report(state, dWall, dCpu, nFrames);
}

void BM_UsbCapture(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    kvr_capture::InitCapture();
    kvr_capture::ClearSimulatedDevices();
    kvr_capture::AddSimulatedDevices("Bench Cam,GRAY8:" + std::to_string(w) + "x" + std::to_string(h) +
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
} // namespace

// Each size: the bare pipeline first (the reference), then the capture path.
BENCHMARK(BM_BareAppsink)->Args({1280, 720})->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_UsbCapture)->Args({1280, 720})->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BareAppsink)->Args({1920, 1080})->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_UsbCapture)->Args({1920, 1080})->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
