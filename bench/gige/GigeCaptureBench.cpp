// Latency, frames per second and CPU per frame (every thread of the process)
// of one CaptureFrame (software trigger to the pixels in the caller's buffer)
// against a plain Aravis loop doing the same (trigger, pop the buffer that
// Aravis filled in the caller's memory, as the plug-in has it do: no copy),
// both on the Aravis fake camera at 1280 x 1024 grey, in the same run; the
// medians of the repetitions are compared.
//
// The benchmark enters a private network namespace (as root) so that the
// discovery it makes never leaves the host; without one it says why and ends.
#include "CKVRCamera.h"
#include "CMedianRunsReporter.h"
#include "GigeTestNetwork.h"
#include "GvcpClient.h"
#include "GvcpPacket.h"
#include "PvApi.h"

#include <arv.h>
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kProfile = "Bench 1";
constexpr const char* kKey = "Bench1";

// CPU seconds of every thread of this process (Aravis's stream and
// heartbeat threads with the caller's).
double ProcessCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Names the camera for the plug-in. The fake camera is asked for a 2 ms frame
// period, though Aravis 0.8.26's fake still paces triggered frames at 40 ms
// (hence the loop's variant that waits in the plug-in's 10 ms slices), so that
// the sides measure their own work rather than the camera's pace.
void NameTheCamera()
{
    tPvCameraInfo list[4];
    if (PvCameraListEx(list, 4, nullptr) != 1)
        return;
    tPvHandle h = nullptr;
    if (PvCameraOpen(list[0].UniqueId, ePvAccessMaster, &h) == ePvErrSuccess)
    {
        PvAttrStringSet(h, "CameraName", kKey);
        PvCameraClose(h);
    }
    GError* error = nullptr;
    GInetAddress* address = g_inet_address_new_from_string("127.0.0.1");
    ArvDevice* device = arv_gv_device_new(address, address, &error);
    g_object_unref(address);
    if (device != nullptr)
    {
        arv_device_set_float_feature_value(device, "AcquisitionFrameRate", 500.0, nullptr);
        g_object_unref(device);
    }
    if (error != nullptr)
        g_error_free(error);
}

void BM_CaptureFrame(benchmark::State& state)
{
    CKVRCamera camera;
    std::string error;
    if (camera.Open(ModeFull, kProfile, &error) != 0)
    {
        state.SkipWithError(error.c_str());
        return;
    }
    std::int32_t w = 0, h = 0;
    std::uint8_t* pixels = nullptr;
    camera.CaptureFrame(&w, &h, &pixels, &error); // the buffer is made once, as in the station
    const double cpu0 = ProcessCpuSeconds();
    for (auto _ : state)
    {
        if (camera.CaptureFrame(&w, &h, &pixels, &error) != 0)
        {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(pixels[w * h / 2]);
    }
    state.counters["cpu_ms_per_frame"] = (ProcessCpuSeconds() - cpu0) * 1000.0 / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    delete[] pixels;
    camera.Close(nullptr);
}

void BM_AravisSoftwareTriggerLoop(benchmark::State& state)
{
    GError* error = nullptr;
    GInetAddress* address = g_inet_address_new_from_string("127.0.0.1");
    ArvDevice* device = arv_gv_device_new(address, address, &error);
    g_object_unref(address);
    ArvCamera* camera = device != nullptr ? arv_camera_new_with_device(device, &error) : nullptr;
    if (camera == nullptr)
    {
        state.SkipWithError(error != nullptr ? error->message : "no Aravis camera");
        return;
    }
    arv_camera_set_pixel_format(camera, ARV_PIXEL_FORMAT_MONO_8, nullptr);
    arv_camera_set_region(camera, 384, 512, 1280, 1024, nullptr);
    arv_camera_set_trigger(camera, "Software", nullptr);
    const gint payload = arv_camera_get_payload(camera, nullptr);
    ArvStream* stream = arv_camera_create_stream(camera, nullptr, nullptr, nullptr);
    // The caller's buffer is the stream's, as the plug-in's is.
    std::vector<std::uint8_t> caller(static_cast<std::size_t>(payload));
    ArvBuffer* own = arv_buffer_new(caller.size(), caller.data());
    arv_stream_push_buffer(stream, own);
    arv_camera_start_acquisition(camera, nullptr);
    const double cpu0 = ProcessCpuSeconds();
    // 0: one wait for the frame; else waits of that many ms, as the plug-in's.
    const guint64 nSliceUs = guint64(state.range(0)) * 1000;
    for (auto _ : state)
    {
        arv_camera_software_trigger(camera, nullptr);
        ArvBuffer* buffer = nullptr;
        if (nSliceUs == 0)
            buffer = arv_stream_timeout_pop_buffer(stream, 8000000);
        else
            for (int k = 0; k < 802 && buffer == nullptr; ++k)
                buffer = arv_stream_timeout_pop_buffer(stream, nSliceUs);
        if (buffer == nullptr)
        {
            state.SkipWithError("no frame within 8 s");
            break;
        }
        const bool ok = arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS;
        arv_stream_push_buffer(stream, buffer);
        if (!ok)
        {
            state.SkipWithError("a frame arrived broken");
            break;
        }
        benchmark::DoNotOptimize(caller[caller.size() / 2]);
    }
    state.counters["cpu_ms_per_frame"] = (ProcessCpuSeconds() - cpu0) * 1000.0 / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    arv_camera_stop_acquisition(camera, nullptr);
    g_object_unref(stream);
    g_object_unref(camera);
    g_object_unref(device);
}

// The plug-in asks the camera whether it is there before each trigger (a
// camera that died would otherwise cost Aravis's 2.5 s per exchange): one
// register read on a socket of its own, the part of CaptureFrame's CPU the
// bare loop has no counterpart for.
void BM_LivenessProbe(benchmark::State& state)
{
    gvcp::CRegisterProbe probe(0x7F000001);
    std::uint32_t nValue = 0;
    if (probe.Read(gvcp::RegControlPrivilege, nValue, 100, 3) != 0)
    {
        state.SkipWithError("the camera does not answer the probe");
        return;
    }
    const double cpu0 = ProcessCpuSeconds();
    for (auto _ : state)
        if (probe.Read(gvcp::RegControlPrivilege, nValue, 100, 3) != 0)
        {
            state.SkipWithError("the camera stopped answering the probe");
            break;
        }
    state.counters["cpu_ms_per_frame"] = (ProcessCpuSeconds() - cpu0) * 1000.0 / double(state.iterations());
}

BENCHMARK(BM_CaptureFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_AravisSoftwareTriggerLoop)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_LivenessProbe)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(5);

// Prints each run and, at the end, CaptureFrame's median latency and CPU
// per frame over the loop's (or single runs without repetitions).
class CRatioReporter : public CMedianRunsReporter
{
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        Ratio("latency", LatencyMs, "0");
        Ratio("CPU per frame", CpuMs, "0");
        Ratio("CPU per frame, the loop waiting in the plug-in's 10 ms slices", CpuMs, "10");
        const Kept* a = Find("BM_CaptureFrame|");
        const Kept* b = Find("BM_AravisSoftwareTriggerLoop|10");
        const Kept* p = Find("BM_LivenessProbe|");
        if (a != nullptr && b != nullptr && p != nullptr && CpuMs(*b) > 0)
            std::printf("CaptureFrame less its liveness probe (%.3f ms) / the sliced loop, median CPU per frame: %.3f\n",
                        CpuMs(*p), (CpuMs(*a) - CpuMs(*p)) / CpuMs(*b));
    }

private:
    static double LatencyMs(const Kept& k) { return k.Seconds() * 1000.0; }
    static double CpuMs(const Kept& k) { return k.Counter("cpu_ms_per_frame"); }
    const Kept* Find(const std::string& key) const
    {
        const auto it = KeptRuns().find(key);
        return it == KeptRuns().end() ? nullptr : &it->second;
    }
    void Ratio(const char* szWhat, double (*measure)(const Kept&), const char* szLoopArgs) const
    {
        const Kept* a = Find("BM_CaptureFrame|");
        const Kept* b = Find(std::string("BM_AravisSoftwareTriggerLoop|") + szLoopArgs);
        if (a != nullptr && b != nullptr && measure(*b) > 0)
            std::printf("CaptureFrame / plain Aravis loop, median %s: %.3f (%.3f ms / %.3f ms)\n", szWhat,
                        measure(*a) / measure(*b), measure(*a), measure(*b));
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (const std::string& problem = gigetest::PrivateNetworkProblem(); !problem.empty())
    {
        std::fprintf(stderr, "bench_gige: %s; not run\n", problem.c_str());
        return 0;
    }
    gigetest::CFakeGigeCamera fake;
    if (!fake.Start())
    {
        std::fprintf(stderr, "bench_gige: the fake GigE camera (%s) did not start; not run\n", gigetest::kFakeCamera);
        return 0;
    }
    PvInitialize();
    NameTheCamera();
    benchmark::Initialize(&argc, argv);
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    PvUnInitialize();
    return 0;
}
