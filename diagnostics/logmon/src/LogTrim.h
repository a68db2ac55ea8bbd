#pragma once
// Cutting the shared master log down to its tail.
#include <cstdint>
#include <string>

namespace KVRLogMon
{
constexpr std::int64_t TrimThreshold = 524288; // 0x80000: larger than this is trimmed
constexpr std::int64_t KeptTail = 262144;      // 0x40000: what stays
constexpr int TimerId = 1;
constexpr int WaitMs = 5000;
constexpr char TempFileName[] = "MasterLog_Temp.html";

// When the master log is larger than TrimThreshold, replaces it by its last
// KeptTail bytes (through the replace helper, TempFileName in the same folder
// tried first for the temporary). A master log that is a link is not trimmed. Runs under the
// lock every reporter takes for its master-log records, so no record is lost
// between the copy and the swap. True when the log was trimmed; every
// failure leaves the log as it was.
bool TrimMasterLog(const std::string& masterLogPath);
} // namespace KVRLogMon
