// The import of a registry export, value by value: the merge into the hive
// (ImportRegText) and the move of one key into its Settings.xml
// (ImportRegistryKey, one log record per value included), at 10 000, 40 000
// and 100 000 values. The time per value stays flat when the import is
// linear. The reference writes the same values straight into an XML file
// with pugixml, the least any import of them can cost.
#include "CKVRWinRegistry.h"
#include "CMigradaImport.h"
#include "XMLFile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
fs::path g_root;
const char* const kKey = "SOFTWARE\\Quarnex\\Sorvex4";

std::string Export(int values)
{
    std::string text = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quarnex\\Sorvex4]\r\n";
    for (int i = 0; i < values; ++i)
        text += "\"Value" + std::to_string(i) + "\"=\"C:\\\\Jobs\\\\Job " + std::to_string(i) + "\"\r\n";
    return text;
}

// A fresh configuration root and data root for one run.
void FreshRoots()
{
    fs::remove_all(g_root / "config");
    fs::remove_all(g_root / "data");
}

std::size_t AttributesIn(const fs::path& file)
{
    XMLFile xml;
    if (!xml.Load(file.string()))
        return 0;
    std::size_t n = 0;
    for (XMLAttr a = xml.RootElement().FirstAttribute(); a.Valid(); a = a.Next())
        ++n;
    return n;
}

std::size_t ValuesInHive()
{
    CKVRWinRegistry reg;
    KVRRegistryKeyTree tree;
    if (!reg.Open(CKVRWinRegistry::LocalMachine, kKey, CKVRWinRegistry::AccessRead) || !reg.ReadTree(tree))
        return 0;
    return tree.values.size();
}

void PerValue(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["sec_per_value"] = benchmark::Counter(double(state.iterations() * state.range(0)),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Reference_PugixmlWrite(benchmark::State& state)
{
    const int n = int(state.range(0));
    fs::path file = g_root / "reference.xml";
    for (auto _ : state)
    {
        pugi::xml_document doc;
        pugi::xml_node settings = doc.append_child("Settings");
        for (int i = 0; i < n; ++i)
            settings.append_attribute(("_Value" + std::to_string(i)).c_str()) =
                ("C:\\Jobs\\Job " + std::to_string(i)).c_str();
        doc.save_file(file.c_str());
    }
    if (AttributesIn(file) != std::size_t(n))
        state.SkipWithError("the reference did not write every value");
    PerValue(state);
}

void BM_ImportRegText(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::string text = Export(n);
    for (auto _ : state)
    {
        state.PauseTiming();
        FreshRoots();
        state.ResumeTiming();
        std::string error;
        if (!CKVRWinRegistry::ImportRegText(text, "bench.reg", &error))
            state.SkipWithError(error.c_str());
    }
    if (ValuesInHive() != std::size_t(n))
        state.SkipWithError("the hive does not hold every value");
    PerValue(state);
}

void BM_ImportRegistryKey(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::string text = Export(n);
    MigradaFolders folders = MigradaFolders::Below(g_root / "data" / "Quarnex", "Sorvex4");
    fs::path settings = folders.appDataPath / "Settings";
    std::size_t written = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        FreshRoots();
        std::string error;
        if (!CKVRWinRegistry::ImportRegText(text, "bench.reg", &error))
            state.SkipWithError(error.c_str());
        CMigradaImport work(folders, nullptr);
        state.ResumeTiming();
        if (!work.ImportRegistryKey(kKey, settings))
            state.SkipWithError("the import failed");
        state.PauseTiming();
        written = AttributesIn(settings / "Settings.xml");
        state.ResumeTiming();
    }
    if (written != std::size_t(n))
        state.SkipWithError("Settings.xml does not hold every value");
    PerValue(state);
}

// The whole import of an export as the program runs it: merge, then move.
void BM_ExportToSettingsFile(benchmark::State& state)
{
    const int n = int(state.range(0));
    const std::string text = Export(n);
    MigradaFolders folders = MigradaFolders::Below(g_root / "data" / "Quarnex", "Sorvex4");
    fs::path settings = folders.appDataPath / "Settings";
    for (auto _ : state)
    {
        state.PauseTiming();
        FreshRoots();
        state.ResumeTiming();
        std::string error;
        CKVRWinRegistry::ImportRegText(text, "bench.reg", &error);
        CMigradaImport work(folders, nullptr);
        work.ImportRegistryKey(kKey, settings);
    }
    if (AttributesIn(settings / "Settings.xml") != std::size_t(n))
        state.SkipWithError("Settings.xml does not hold every value");
    PerValue(state);
}
} // namespace

BENCHMARK(BM_Reference_PugixmlWrite)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportRegText)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportRegistryKey)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportToSettingsFile)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Below a folder of its own from the first record on: the logs and the
    // hive never reach the user's folders.
    char tmpl[] = "/tmp/bench-importer-XXXXXX";
    if (!::mkdtemp(tmpl))
        return 1;
    g_root = tmpl;
    ::setenv("KVR_DATA_ROOT", (g_root / "data").c_str(), 1);
    ::setenv("KVR_CONFIG_ROOT", (g_root / "config").c_str(), 1);
    ::setenv("KVR_RUNTIME_DIR", (g_root / "run").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(g_root);
    return 0;
}
