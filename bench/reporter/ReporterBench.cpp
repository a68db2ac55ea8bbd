// Records per second through the error reporter, against the plain append of
// the same bytes (open, write, close, for the temp log and the master log).
// The reporter's extra cost is the prefix, the thread lock and, for the master
// log, the flock the log monitor's trim relies on.
#include "CErrorReporter.h"

#include "KVRText.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
fs::path g_root;

const std::string kMessage =
    "Frame 1280 x 960 captured in 41 ms, fiducial found at (612.4, 455.9), score 0.93";

// Roughly what the reporter writes for one info record.
std::string SampleRecord()
{
    return "\r\n<br><font color=\"gray\">        [" + TimeToString() + "] bench_reporter 4.0.1.0 " +
           "\r\n<br><font color=\"blue\">        " + kMessage;
}

void PlainAppend(const std::string& path, const std::string& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    if (::write(fd, bytes.data(), bytes.size()) < 0)
        std::abort();
    ::close(fd);
}

fs::path FreshFolder(const char* name)
{
    fs::path folder = g_root / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Runs in a forked child that ends with _exit: the reporter is never
// destroyed, so it does not start the log monitor for the grown master log.
void ReporterRecords(const fs::path& tempLog, int records)
{
    auto* reporter = new CErrorReporter;
    reporter->SetLogFile(tempLog.string());
    for (int i = 0; i < records; ++i)
        reporter->Report(LevelInfo, kMessage);
}

void PlainRecords(const fs::path& tempLog, int records)
{
    std::string record = SampleRecord();
    std::string master = (tempLog.parent_path() / "MasterLog.html").string();
    for (int i = 0; i < records; ++i)
    {
        PlainAppend(tempLog.string(), record);
        PlainAppend(master, record);
    }
}

void BM_Reporter_OneProcess(benchmark::State& state)
{
    fs::path folder = FreshFolder("one");
    {
        CErrorReporter reporter;
        reporter.SetLogFile((folder / "Station.html").string());
        for (auto _ : state)
            reporter.Report(LevelInfo, kMessage);
        // Gone before the reporter, which would otherwise start the log monitor.
        fs::remove_all(folder);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainAppend_OneProcess(benchmark::State& state)
{
    fs::path folder = FreshFolder("plain-one");
    std::string temp = (folder / "Station.html").string();
    std::string master = (folder / "MasterLog.html").string();
    std::string record = SampleRecord();
    for (auto _ : state)
    {
        PlainAppend(temp, record);
        PlainAppend(master, record);
    }
    fs::remove_all(folder);
    state.SetItemsProcessed(state.iterations());
}

// Each process its own temp log, all of them one master log, as programs of
// one station do.
template <void (*Write)(const fs::path&, int)> void EightProcesses(benchmark::State& state)
{
    const int processes = 8;
    const int records = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        state.PauseTiming();
        fs::path folder = FreshFolder("eight");
        state.ResumeTiming();
        std::vector<pid_t> children;
        for (int p = 0; p < processes; ++p)
        {
            pid_t pid = ::fork();
            if (pid == 0)
            {
                Write(folder / ("P" + std::to_string(p) + ".html"), records);
                ::_exit(0);
            }
            children.push_back(pid);
        }
        for (pid_t pid : children)
            ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(g_root / "eight");
    state.SetItemsProcessed(state.iterations() * processes * records);
}

void BM_Reporter_EightProcesses(benchmark::State& state)
{
    EightProcesses<ReporterRecords>(state);
}

void BM_PlainAppend_EightProcesses(benchmark::State& state)
{
    EightProcesses<PlainRecords>(state);
}
} // namespace

BENCHMARK(BM_PlainAppend_OneProcess);
BENCHMARK(BM_Reporter_OneProcess);
BENCHMARK(BM_PlainAppend_EightProcesses)->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reporter_EightProcesses)->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The logs of the run go below a temporary root, never the user's folders.
    std::string pattern = (fs::temp_directory_path() / "kvr-bench-XXXXXX").string();
    g_root = ::mkdtemp(pattern.data());
    for (const char* name : {"KVR_DATA_ROOT", "KVR_CONFIG_ROOT", "KVR_RUNTIME_DIR"})
        ::setenv(name, (g_root / name).c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(g_root);
    return 0;
}
