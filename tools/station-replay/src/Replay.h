#pragma once
// station-replay's work: read a recording (the ring folder or its zip from a
// problem report), rerun each find with its recorded settings and template
// through the station's own search, and set each recorded answer beside the
// replayed one.
#include "FindRecord.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

struct ReplayOptions
{
    // KEY=VALUE under the preference keys (ManualThreshold, ThresholdVal, ...).
    std::vector<std::pair<std::string, std::string>> set;
    std::filesystem::path html; // empty: no page
};

struct ReplayedFind
{
    FindRecord record;
    std::string recorded;
    std::string replayed;
    int outcome = 2;
    SearchResult found;
    bool replayable = true; // false: the camera located the mark itself
    int expectedWidth = 0, expectedHeight = 0; // the size the search looked for
    std::string note;
};

// Reruns one record found in folder.
ReplayedFind ReplayOne(const std::filesystem::path& folder, const FindRecord& record, const ReplayOptions& options);

// The whole run as the program does it: 0 every answer the same, 1 some
// differ, 2 the recording or the options could not be read.
int RunReplay(const std::filesystem::path& source, const ReplayOptions& options, std::ostream& out, std::ostream& err);

// The page: each frame with its overlay and both answers.
bool WriteReplayPage(const std::filesystem::path& page, const std::filesystem::path& folder,
                     const std::vector<ReplayedFind>& finds, std::string& error);
