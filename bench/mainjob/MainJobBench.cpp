// The station's main job on loopback, 1280 x 1024 JPEG frames with one dark
// circle 80 pixels across. Argument 0: the simulator's own drawing (flat grey,
// quality 90, a new random place in every frame, about 17 KB); argument 1:
// eight noisy frames (Gaussian noise 6, a gradient; the test scenes of
// cameras/testcam saved by the picture library, a few hundred KB each),
// which the simulator sends in turn (--images); argument 2 (VT_RoundTrip
// only): the drawing again, with the station's window shown (no /HD), so that
// the view's refresh and repaint are in the round trip; argument 3
// (VT_RoundTrip only): the drawing with the find recorder on, so that its
// cost shows beside argument 0.
//
// VT_RoundTrip: "VT" sent by controller-console to Telvane4 (hidden, Ethernet
//   camera plug-in against smartcam-sim) until the reply is back, as the
//   console times it; the iteration time is that minus the station's 100 ms
//   pump (the find's PumpMessagesFor). Before each "VT" the console waits
//   3 ms (the last find's result is shown meanwhile), sends two pings, which
//   the station's link thread answers itself (the first wakes the console and
//   the link from idle and is not counted), and "VE", a command that touches
//   neither camera nor frame. Counters:
//     median_reply_ms - "VT" as measured
//     median_ms       - the same minus the pump
//     link_ms         - the ping: the console and the link both ways
//     dispatch_ms     - "VE" minus the ping: the station's queue, the window
//                       thread's wake-up, the command table, the status texts
//                       and the reply's way into the link
//   and the "VT" split on one clock: the console's stamps of the command
//   going out and the reply coming in (--stamps) and the station's own of
//   its steps (the KVR_STATION_STAMPS hook), all the monotonic clock's, so
//   the medians of the parts are those of parts that add up to each round
//   trip:
//     in_ms           - console to the station's link thread
//     queue_ms        - the post to the window thread's dispatch
//     to_capture_ms   - the command table up to the capture
//     capture_ms      - OpenCamera and CaptureFrame (trigger, transfer, decode)
//     refresh_ms      - the view's refresh and the find's start, up to the pump
//     pump_ms         - PumpMessagesFor(100), its overshoot included
//     search_ms       - the search
//     to_reply_ms     - the result kept and the reply formatted and sent
//     out_ms          - the reply's way to the console
//     unsplit_ms      - the round trip minus the parts' sum (0 but for
//                       rounding: the check that they cover it)
// Capture_Parts: the same capture path in this process, against a second
//   simulator, with the plug-in's own socket code (kvr_ethernet_camera) and
//   the station's own search (kvr_station), timed part by part:
//     trigger  - Modbus: wait for ready, coil release and press, wait for done
//     transfer - the 32-byte "PPVS" header and the JPEG data into the frame block
//     decode   - the JPEG into the station's frame, as the plug-in decodes it
//                (a grey JPEG straight into the frame, else the raster
//                translator)
//     search   - FindBestMatch, circle method, 0.080 inch at 1000 pixels per inch
//   and, outside the parts, the bare decode of the same frame block:
//   tjDecompress2 to grey into a buffer, checked to give the same bytes
//   (bare_decode_ms; decode_x_bare is decode_ms over it).
//   Counters: the median of each part and of their sum. On loopback the
//   simulator has sent the whole frame before it sets the done bit, so the
//   frame's way through the kernel is inside "trigger" and "transfer" is the
//   header check and the copy out of the socket into the frame block.
// Recorder_WindowThread: what the find recorder costs the thread that finds,
//   per find of a 1280 x 1024 frame: Begin (the copy of the frame and of what
//   decides the search), End and Commit (queued for the recorder's own
//   thread). Argument 0: recorder off; 1: on, the writer idle at each find
//   (its PNG and JSON writes are not timed; they run after the reply).
// Pump_Overshoot: the station's PumpMessagesFor(100) in this process under a
//   Qt event loop, as the find calls it; the iteration time (and
//   overshoot_ms) is how much longer than 100 ms it waited.
//
// Everything runs below a temporary root (the process re-executes itself with
// the roots set, so that no module's start-up sees the user's folders), which
// is removed at the end; the child processes are ended by pid.
#include <benchmark/benchmark.h>

#include "CCameraSocket.h"
#include "KVRGlobalMem.h"
#include "CFindRecorder.h"
#include "CMainFrame.h"
#include "CMainFrameTestPeer.h"
#include "KVRRasterTranslator.h"
#include "ProcessHarness.h"
#include "TestScene.h"

#include <QCoreApplication>

#include <turbojpeg.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Children get SIGTERM at the end, so that they close their links cleanly.
using processharness::CChild;
using processharness::Fields;

std::string Root()
{
    return std::getenv("KVR_BENCH_ROOT");
}

// Eight noisy frames as JPEG files, written once; "" when that failed.
std::string NoisyFrames()
{
    static const std::string folder = []
    {
        const std::string dir = Root() + "/noisy";
        std::filesystem::create_directories(dir);
        for (int k = 0; k < 8; ++k)
        {
            TestScene scene;
            scene.nWidth = 1280;
            scene.nHeight = 1024;
            scene.nBackground = 190;
            scene.dGradientX = 30.0;
            scene.dNoise = 6.0;
            scene.nSeed = std::uint32_t(k + 1);
            TestShape circle;
            circle.kind = TestShape::Circle;
            circle.x = 200.5 + 110 * k;
            circle.y = 150.5 + 95 * k;
            circle.a = 80;
            circle.grey = 30;
            scene.shapes.push_back(circle);
            const std::vector<std::uint8_t> px = RenderTestScene(scene);
            CEntityPict pict;
            pict.Initialize(CEntityPict::FlagGrey, 1280, 1024, 100, 100, nullptr, px.data());
            char name[32];
            std::snprintf(name, sizeof name, "/frame%d.jpg", k);
            if (pict.SavePixels(dir + name) != 0)
                return std::string();
        }
        return dir;
    }();
    return folder;
}

// A simulator on loopback with every port chosen by itself; noisy: the
// frames of NoisyFrames, else its own drawing.
std::unique_ptr<CChild> StartSimulator(const std::string& name, bool noisy,
                                       std::map<std::string, std::string>& ports)
{
    auto sim = std::make_unique<CChild>(SIGTERM);
    std::string line;
    std::vector<std::string> args = {std::string(KVR_BIN_DIR) + "/smartcam-sim",
                                     "--bind",
                                     "127.0.0.1",
                                     "--discovery-port",
                                     "0",
                                     "--modbus-port",
                                     "0",
                                     "--frame-port",
                                     "0",
                                     "--inspection-port",
                                     "0",
                                     "--name",
                                     name,
                                     "--log",
                                     Root() + "/" + name + "-sim.log"};
    if (noisy)
    {
        if (NoisyFrames().empty())
            return nullptr;
        args.insert(args.end(), {"--images", NoisyFrames()});
    }
    else
        args.insert(args.end(),
                    {"--mark", "circle", "--mark-size", "80", "--format", "jpeg", "--size", "1280x1024"});
    if (!sim->Start(args, Root() + "/" + name + "-sim.err", true) || !sim->ReadLine(line, 10000) ||
        line.rfind("ports ", 0) != 0)
        return nullptr;
    ports = Fields(line);
    return sim;
}

// Simulator, console and station, started once for the run.
struct CStationRig
{
    std::unique_ptr<CChild> sim, console, station;
    std::string error;

    CStationRig(bool noisy, bool shown, bool recorded)
    {
        const std::string profile = noisy ? "Noisy" : shown ? "Shown" : recorded ? "Recorded" : "Drawn";
        stampsPath = Root() + "/" + profile + "-stamps.txt";
        ::setenv("KVR_STATION_STAMPS", stampsPath.c_str(), 1);
        std::map<std::string, std::string> ports;
        sim = StartSimulator(profile, noisy, ports);
        if (!sim)
        {
            error = "smartcam-sim did not start";
            return;
        }
        ::setenv("KVR_ETHERNET_LOOKUP_ADDRESS", "127.0.0.1", 1);
        ::setenv("KVR_ETHERNET_LOOKUP_LOCAL_PORT", "0", 1);
        ::setenv("KVR_ETHERNET_LOOKUP_PORT", ports["discovery"].c_str(), 1);
        ::setenv("KVR_ETHERNET_CONTROL_PORT", ports["modbus"].c_str(), 1);
        ::setenv("KVR_ETHERNET_IMAGE_PORT", ports["frame"].c_str(), 1);
        ::setenv("KVR_ETHERNET_INSPECTION_PORT", ports["inspection"].c_str(), 1);
        const std::string xmi = Root() + "/" + profile + ".xmi";
        processharness::WriteVisionDocument(xmi, std::string(" FidFindmethod=\"0\" Diameter=\"0.08\" ResolutionX=\"1000\" "
                                                             "ResolutionY=\"1000\"") +
                                                     (recorded ? " RecordFinds=\"1\"" : ""));
        console = std::make_unique<CChild>(SIGTERM);
        std::string line;
        if (!console->Start({std::string(KVR_BIN_DIR) + "/controller-console", "--address", "127.0.0.1",
                             "--port", "0", "--write-profile", Root() + "/data/Quarnex/Sorvex4/Connections",
                             profile, "--xmi", xmi, "--no-images", "--timeout", "10000", "--connect-timeout",
                             "20000", "--time-digits", "3", "--stamps"},
                            Root() + "/" + profile + "-console.err", true) ||
            !console->ReadLine(line, 10000) || line.rfind("Listening on 127.0.0.1:", 0) != 0)
        {
            error = "controller-console did not start";
            return;
        }
        station = std::make_unique<CChild>(SIGTERM);
        std::vector<std::string> args = {std::string(KVR_BIN_DIR) + "/Telvane4", "/C=" + profile};
        if (!shown)
            args.insert(args.begin() + 1, "/HD");
        if (!station->Start(args, Root() + "/" + profile + "-Telvane4.err", true))
        {
            error = "Telvane4 did not start";
            return;
        }
        for (int k = 0; k < 3 && error.empty(); ++k) // connect, open the camera, warm up
        {
            std::string reply;
            if (Command("VT", reply) < 0 || reply.rfind("VT1,", 0) != 0)
                error = "no fiducial found: " + reply;
        }
    }

    // Milliseconds from the command sent to its reply, as the console measured
    // them; the console's stamps of both (monotonic ns) in sent, received.
    double Command(const std::string& command, std::string& reply)
    {
        if (!console->WriteLine(command))
            return -1.0;
        std::string line;
        while (console->ReadLine(line, 30000))
        {
            if (line.rfind("@ ", 0) == 0)
            {
                char* end = nullptr;
                sent = std::strtoll(line.c_str() + 2, &end, 10);
                received = std::strtoll(end, nullptr, 10);
                continue;
            }
            if (line.rfind("< ", 0) != 0)
                continue;
            const std::size_t open = line.rfind("  ["), close = line.rfind(" ms]");
            if (open == std::string::npos || close == std::string::npos)
                return -1.0;
            reply = line.substr(2, open - 2);
            return std::strtod(line.c_str() + open + 3, nullptr);
        }
        return -1.0;
    }

    // The station's stamps written since the last call, the last of each step.
    std::map<std::string, long long> NewStamps()
    {
        std::map<std::string, long long> steps;
        std::ifstream in(stampsPath);
        in.seekg(stampsRead);
        std::string step;
        long long ns = 0;
        while (in >> step >> ns)
            steps[step] = ns;
        in.clear();
        in.seekg(0, std::ios::end);
        stampsRead = in.tellg();
        return steps;
    }

    std::string stampsPath;
    std::streamoff stampsRead = 0;
    long long sent = 0, received = 0;
};

// Ended by main before the root is removed; one rig at a time.
std::unique_ptr<CStationRig> g_rig;
int g_rigKind = -1;

// kind: the benchmark argument (0 drawn, 1 noisy, 2 drawn with the window
// shown, 3 drawn with the find recorder on).
CStationRig& Rig(int kind)
{
    if (!g_rig || g_rigKind != kind)
    {
        g_rig.reset();
        g_rig = std::make_unique<CStationRig>(kind == 1, kind == 2, kind == 3);
        g_rigKind = kind;
    }
    return *g_rig;
}

constexpr double kPumpMs = 100.0;


void VT_RoundTrip(benchmark::State& state)
{
    const int kind = int(state.range(0));
    CStationRig& rig = Rig(kind);
    if (!rig.error.empty())
    {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    std::vector<double> samples, pings, commands;
    // The split of each "VT": from one stamp to the next, in order.
    static const char* const kSteps[] = {"received", "dispatched", "capture", "captured",
                                         "pump",     "pumped",     "searched", "replied"};
    static const char* const kParts[] = {"in_ms",      "queue_ms", "to_capture_ms", "capture_ms", "refresh_ms",
                                         "pump_ms",    "search_ms", "to_reply_ms",  "out_ms"};
    std::map<std::string, std::vector<double>> parts;
    std::vector<double> unsplit;
    rig.NewStamps();
    for (auto _ : state)
    {
        std::string reply;
        // The last find's after-work (its result shown) is over, and the first
        // ping takes the console's and the link's wake-up from idle.
        double ping = -1.0;
        if (!rig.console->WriteLine("!wait 3") || rig.Command("!ping", reply) < 0 ||
            (ping = rig.Command("!ping", reply)) < 0 || reply != "pong")
        {
            state.SkipWithError(("ping failed: " + reply).c_str());
            return;
        }
        const double command = rig.Command("VE", reply);
        if (command < 0 || reply.rfind("VE", 0) != 0)
        {
            state.SkipWithError(("VE failed: " + reply).c_str());
            return;
        }
        rig.NewStamps(); // the ping's and VE's
        const double ms = rig.Command("VT", reply);
        if (ms < 0 || reply.rfind("VT1,", 0) != 0)
        {
            state.SkipWithError(("VT failed: " + reply).c_str());
            return;
        }
        const std::map<std::string, long long> stamps = rig.NewStamps();
        std::vector<long long> at = {rig.sent};
        for (const char* step : kSteps)
        {
            const auto it = stamps.find(step);
            if (it == stamps.end())
            {
                state.SkipWithError((std::string("the station stamped no ") + step).c_str());
                return;
            }
            at.push_back(it->second);
        }
        at.push_back(rig.received);
        double sum = 0.0;
        for (std::size_t k = 0; k + 1 < at.size(); ++k)
        {
            const double part = double(at[k + 1] - at[k]) / 1e6;
            parts[kParts[k]].push_back(part);
            sum += part;
        }
        unsplit.push_back(ms - sum);
        pings.push_back(ping);
        commands.push_back(command);
        samples.push_back(ms);
        state.SetIterationTime(std::max(0.0, ms - kPumpMs) / 1000.0);
    }
    state.counters["median_reply_ms"] = Median(samples);
    state.counters["median_ms"] = Median(samples) - kPumpMs;
    state.counters["link_ms"] = Median(pings);
    state.counters["dispatch_ms"] = Median(commands) - Median(pings);
    for (const auto& [name, values] : parts)
        state.counters[name] = Median(values);
    state.counters["unsplit_ms"] = Median(unsplit);
}

void Capture_Parts(benchmark::State& state)
{
    std::map<std::string, std::string> ports;
    g_rig.reset(); // the station's processes are not to compete with these parts
    std::unique_ptr<CChild> sim = StartSimulator("Parts", state.range(0) != 0, ports);
    if (!sim)
    {
        state.SkipWithError("smartcam-sim did not start");
        return;
    }
    CCameraSocket socket;
    socket.m_settings.nControlPort = std::uint16_t(std::stoi(ports["modbus"]));
    socket.m_settings.nImagePort = std::uint16_t(std::stoi(ports["frame"]));
    socket.m_settings.nInspectionPort = std::uint16_t(std::stoi(ports["inspection"]));
    std::string error;
    if (!socket.Connect("127.0.0.1", error))
    {
        state.SkipWithError(("connect: " + error).c_str());
        return;
    }
    CMainFrame frame;
    Prefs(frame).m_dDiameter = 0.08;
    Prefs(frame).m_dResolutionX = Prefs(frame).m_dResolutionY = 1000.0;
    RasterOptions options{};
    options.Invert = true; // plain grey values, as the plug-in asks for them

    std::vector<double> trigger, transfer, decode, search, sum, bare;
    bool found = true;
    tjhandle tj = tjInitDecompress();
    std::vector<std::uint8_t> bareFrame;
    for (auto _ : state)
    {
        // The station triggers at most every ~105 ms; the simulator draws its
        // next frame meanwhile, which a back-to-back trigger would wait for.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        const auto t0 = Clock::now();
        if (!socket.m_controlSocket.Trigger())
        {
            state.SkipWithError("trigger failed");
            return;
        }
        const auto t1 = Clock::now();
        if (!socket.ReadFrame(error))
        {
            state.SkipWithError(("frame: " + error).c_str());
            return;
        }
        const auto t2 = Clock::now();
        CEntityPict& pict = State(frame).m_picFrame;
        if (TranslateRasterGMem2Pict(socket.m_hFrameBlock, &pict, &options, false) != RasterOk)
        {
            state.SkipWithError("decode failed");
            return;
        }
        const auto t3 = Clock::now();
        found = frame.FindBestMatch(0, false, false) && State(frame).m_dMatch < 1.0 && found;
        const auto t4 = Clock::now();
        trigger.push_back(Ms(t1 - t0));
        transfer.push_back(Ms(t2 - t1));
        decode.push_back(Ms(t3 - t2));
        search.push_back(Ms(t4 - t3));
        sum.push_back(Ms(t4 - t0));
        state.SetIterationTime(Ms(t4 - t0) / 1000.0);
        // The bare decode of the same block, which must give the same bytes
        // (the search normalizes nothing in the circle method).
        const auto* jpeg = static_cast<const std::uint8_t*>(KVRGlobalLock(socket.m_hFrameBlock));
        const std::size_t jpegSize = KVRGlobalSize(socket.m_hFrameBlock);
        // Its size from the header, as any decoder reads it, into a buffer
        // that already has the room.
        int w = 0, h = 0, sub = 0, space = 0;
        bareFrame.resize(std::size_t(pict.m_nWidth) * std::size_t(pict.m_nHeight));
        const auto t5 = Clock::now();
        tjDecompressHeader3(tj, jpeg, static_cast<unsigned long>(jpegSize), &w, &h, &sub, &space);
        const int bareResult = std::size_t(w) * std::size_t(h) != bareFrame.size()
                                   ? -1
                                   : tjDecompress2(tj, jpeg, static_cast<unsigned long>(jpegSize), bareFrame.data(), w,
                                                   w, h, TJPF_GRAY, 0);
        const auto t6 = Clock::now();
        KVRGlobalUnlock(socket.m_hFrameBlock);
        if (bareResult != 0 || w != pict.m_nWidth || h != pict.m_nHeight ||
            std::memcmp(bareFrame.data(), pict.m_pPixels, bareFrame.size()) != 0)
        {
            state.SkipWithError("the bare decode gives other bytes");
            return;
        }
        bare.push_back(Ms(t6 - t5));
    }
    tjDestroy(tj);
    if (!found)
        state.SkipWithError("the circle was not found in every frame");
    state.counters["trigger_ms"] = Median(trigger);
    state.counters["transfer_ms"] = Median(transfer);
    state.counters["decode_ms"] = Median(decode);
    state.counters["bare_decode_ms"] = Median(bare);
    state.counters["decode_x_bare"] = Median(decode) / std::max(1e-9, Median(bare));
    state.counters["search_ms"] = Median(search);
    state.counters["median_sum_ms"] = Median(sum);
    state.counters["frame_bytes"] = double(socket.m_nFrameBlockSize);
}

void Recorder_WindowThread(benchmark::State& state)
{
    g_rig.reset();
    const bool on = state.range(0) != 0;
    TestScene scene;
    scene.nWidth = 1280;
    scene.nHeight = 1024;
    scene.dNoise = 6.0;
    TestShape circle;
    circle.x = 600;
    circle.y = 400;
    circle.a = 80;
    scene.shapes.push_back(circle);
    const std::vector<std::uint8_t> pixels = RenderTestScene(scene);
    CEntityPict frame;
    frame.Initialize(CEntityPict::FlagGrey, scene.nWidth, scene.nHeight, 1000, 1000, nullptr, pixels.data());
    std::vector<std::string> lines;
    CFindRecorder recorder([&](const std::string& line) { lines.push_back(line); });
    recorder.Configure(on, Root() + "/bench-recordings", 200);
    const SearchSettings settings;
    const CameraOrientation orientation{true, 0, 0, scene.nWidth, scene.nHeight};
    std::vector<double> costs;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        recorder.Begin(frame, settings, SearchResult{}, nullptr, "", 0, 2, orientation);
        recorder.End(0, SearchResult{}, 10.0);
        recorder.Commit(FindKind::Offset, "VT", "VT1,0,-600,-400\r");
        const double ms = Ms(Clock::now() - t0);
        costs.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
        state.PauseTiming();
        recorder.Flush();
        state.ResumeTiming();
    }
    if (!lines.empty())
        state.SkipWithError(lines.front().c_str());
    else if (on && ListFindRecords(Root() + "/bench-recordings").size() != std::min<std::size_t>(costs.size(), 200))
        state.SkipWithError("not every find was recorded");
    state.counters["per_find_ms"] = Median(costs);
}

void Pump_Overshoot(benchmark::State& state)
{
    g_rig.reset();
    CMainFrame frame;
    std::vector<double> over;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        frame.PumpMessagesFor(int(kPumpMs));
        const double ms = Ms(Clock::now() - t0) - kPumpMs;
        over.push_back(ms);
        state.SetIterationTime(std::max(0.0, ms) / 1000.0);
    }
    state.counters["overshoot_ms"] = Median(over);
}

// The capture's parts in this process, the pump alone, then the round trips
// split on the station's own stamps.
BENCHMARK(Capture_Parts)->Arg(0)->Arg(1)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(Pump_Overshoot)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(VT_RoundTrip)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(Recorder_WindowThread)->Arg(0)->Arg(1)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("KVR_BENCH_ROOT") == nullptr)
    {
        char pattern[] = "/tmp/kvr-bench-mainjob-XXXXXX";
        const char* root = ::mkdtemp(pattern);
        if (root == nullptr)
        {
            std::perror("bench_mainjob: temporary root");
            return 1;
        }
        const std::string r = root;
        ::setenv("KVR_BENCH_ROOT", root, 1);
        ::setenv("KVR_DATA_ROOT", (r + "/data").c_str(), 1);
        ::setenv("KVR_CONFIG_ROOT", (r + "/config").c_str(), 1);
        ::setenv("KVR_RUNTIME_DIR", (r + "/run").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::filesystem::create_directories(r + "/run");
        ::execv("/proc/self/exe", argv);
        std::perror("bench_mainjob: re-executing itself");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    // The pump's event loop, as the station's window thread has one.
    QCoreApplication app(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_rig.reset();
    const std::string root = Root();
    if (std::getenv("KVR_BENCH_KEEP") != nullptr)
        std::fprintf(stderr, "bench_mainjob: logs kept in %s\n", root.c_str());
    else
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return 0;
}
