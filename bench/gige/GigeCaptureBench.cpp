// Latency and frames per second of one CaptureFrame (software trigger to the
// pixels in the caller's buffer) against a plain Aravis loop doing the same
// (trigger, pop the buffer, one copy into the caller's buffer), both on the
// Aravis fake camera at 1280 x 1024 grey, in the same run.
//
// The benchmark enters a private network namespace (as root) so that the
// discovery it makes never leaves the host; without one it says why and ends.
#include "CKVRCamera.h"
#include "GigeTestNetwork.h"
#include "PvApi.h"

#include <arv.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

constexpr const char* kProfile = "Bench 1";
constexpr const char* kKey = "Bench1";

// Names the camera for the plug-in. The fake camera paces even triggered
// frames at its frame rate (25 a second), so both sides mostly measure that
// pace; the ratio shows what the plug-in adds to it.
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
    for (auto _ : state)
    {
        if (camera.CaptureFrame(&w, &h, &pixels, &error) != 0)
        {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(pixels[w * h / 2]);
    }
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
    for (int k = 0; k < 2; ++k)
        arv_stream_push_buffer(stream, arv_buffer_new(std::size_t(payload), nullptr));
    arv_camera_start_acquisition(camera, nullptr);
    std::vector<std::uint8_t> caller(static_cast<std::size_t>(payload));
    for (auto _ : state)
    {
        arv_camera_software_trigger(camera, nullptr);
        ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream, 8000000);
        if (buffer == nullptr)
        {
            state.SkipWithError("no frame within 8 s");
            break;
        }
        size_t n = 0;
        const void* data = arv_buffer_get_data(buffer, &n);
        if (arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS)
            std::memcpy(caller.data(), data, std::min(n, caller.size()));
        arv_stream_push_buffer(stream, buffer);
        benchmark::DoNotOptimize(caller[caller.size() / 2]);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    arv_camera_stop_acquisition(camera, nullptr);
    g_object_unref(stream);
    g_object_unref(camera);
    g_object_unref(device);
}

BENCHMARK(BM_CaptureFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_AravisSoftwareTriggerLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Prints each run and, at the end, CaptureFrame's latency over the loop's.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // By the benchmark's function; the mean where there are repetitions.
        for (const Run& r : runs)
        {
            if (r.error_occurred)
                continue;
            const std::string name = r.benchmark_name().substr(0, r.benchmark_name().find('/'));
            if (r.run_type == Run::RT_Aggregate ? r.aggregate_name == "mean" : !m_realMs.count(name))
                m_realMs[name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto a = m_realMs.find("BM_CaptureFrame");
        const auto b = m_realMs.find("BM_AravisSoftwareTriggerLoop");
        if (a != m_realMs.end() && b != m_realMs.end() && b->second > 0)
            std::printf("CaptureFrame latency / plain Aravis loop latency: %.3f\n", a->second / b->second);
    }

private:
    std::map<std::string, double> m_realMs;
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
