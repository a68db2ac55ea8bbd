#pragma once
// The console's lines, and each benchmark's run kept by "function|args": the
// median of its repetitions where there are some, else its single run, so
// that a program can print its ratios in Finalize.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class CMedianRunsReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
        {
            if (r.error_occurred)
                continue;
            const bool median = r.run_type == Run::RT_Aggregate;
            if (median && r.aggregate_name != "median")
                continue;
            Kept& kept = m_runs[r.run_name.function_name + "|" + r.run_name.args];
            if (kept.median && !median)
                continue;
            kept.median = median;
            kept.run = r;
        }
    }

protected:
    struct Kept
    {
        bool median = false;
        Run run;
        double Seconds() const { return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit); }
        double Counter(const char* name) const
        {
            const auto it = run.counters.find(name);
            return it == run.counters.end() ? 0.0 : double(it->second.value);
        }
    };
    const std::map<std::string, Kept>& KeptRuns() const { return m_runs; }

private:
    std::map<std::string, Kept> m_runs;
};
