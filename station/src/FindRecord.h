#pragma once
// One recorded find: what the station searched, with what, and what it
// answered. The recorder writes one per find into its ring folder
// (NNNNNNNN.json beside NNNNNNNN.png); station-replay reads them back and
// reruns the search, so every field the search or the reply depends on is here.
#include "CFiducialSearch.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// How the frame relates to the camera's own orientation (the reply's
// coordinates are the camera's).
struct CameraOrientation
{
    bool hasCamera = false;
    std::int32_t flip = 0;     // 0 none, 1 rows, 2 columns
    std::int32_t rotation = 0; // 0, 90, 180, 270
    std::int32_t width = 0, height = 0;
};

void ToCameraOrientation(const CameraOrientation& o, int& i, int& j);

// The replies the finds give: "VT..." for the offset, "Vt..." for the centre.
std::string FindOffsetReply(int result, const SearchResult& found);
std::string FindCentreReply(int result, const SearchResult& found, const CameraOrientation& o);

enum class FindKind
{
    Offset,    // VT: capture, search, offset reply
    Centre,    // Vt, and the preview that searches first: capture, search, centre reply
    Reference, // VS of the circle method: its reply does not carry the result
    Menu,      // the window's Find Fiducial on the frame shown: no reply
    Batch,     // the batch locate: the positions written to ObjectLocs.txt
};

const char* FindKindName(FindKind kind);
std::optional<FindKind> FindKindFromName(const std::string& name);

struct FindRecord
{
    std::uint64_t sequence = 0;
    std::string time; // UTC, ISO 8601 with milliseconds
    FindKind kind = FindKind::Offset;
    std::string command; // the command as received (printable), or the menu's name
    std::string reply;   // the bytes sent; for a batch, the lines written
    int flags = 0;       // what the search was asked with
    int outcome = 2;     // the search's result (0 found, 1 found without a score, 2 not found)
    SearchSettings settings;
    SearchResult prior; // what stood before the search (a failed pass leaves it)
    SearchResult found;
    CameraOrientation orientation;
    std::int32_t cameraKind = 0;
    double searchMs = 0.0;
    std::string frameFile;           // beside the record
    std::string templateFile;        // templates/<crc>.bmp, empty for the circle method
    std::string templateTitle;       // the title it had in the station
    std::uint32_t templateCrc = 0;   // CRC-32 of the template file's bytes
};

// A find's answer as the replay compares it: the offset reply for VT, else
// the centre reply's form (so a menu find or a reference still shows what was
// found). Not for the batch locate, whose answer is its lines.
std::string ComparableAnswer(FindKind kind, int outcome, const SearchResult& found, const CameraOrientation& o);

// One setting changed by its preference key (or LastAdvThreshold, InCamera)
// from text; false with the reason for an unknown key or a value that does
// not read as the key's type.
bool ApplySearchSetting(SearchSettings& settings, const std::string& key, const std::string& text,
                        std::string& error);

std::string ToJsonLine(const FindRecord& record);
// false with the reason in error when the line is not a record.
bool FromJsonLine(const std::string& line, FindRecord& record, std::string& error);

// Record files of a folder, oldest first (by sequence number in the name).
std::vector<std::filesystem::path> ListFindRecords(const std::filesystem::path& folder);
std::string FindRecordName(std::uint64_t sequence, const char* extension);
// The sequence number of a record file name (NNNNNNNN.json), or none.
std::optional<std::uint64_t> FindRecordSequence(const std::filesystem::path& file);

// The controller's text as it may stand in a record or a line: control characters as \r, \xHH.
std::string PrintableCommand(const std::string& text);

// The newest count records of folder, their frames and the templates they use,
// into a zip (the problem report's attachment), as many of them as keep the
// files within maxBytes; false with the reason.
bool PackRecording(const std::filesystem::path& folder, const std::filesystem::path& zip, std::size_t count,
                   std::string& error, std::uint64_t maxBytes = UINT64_MAX);
// Such a zip unpacked into a folder; names that would leave it, and more than
// maxBytes unpacked, are refused.
bool UnpackRecording(const std::filesystem::path& zip, const std::filesystem::path& into, std::string& error,
                     std::uint64_t maxBytes = std::uint64_t(4) << 30);
