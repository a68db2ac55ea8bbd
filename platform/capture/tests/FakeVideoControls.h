/*
 * Stands in for a camera driver in tests, so the views over IVideoControls can be checked without
 * a device node. One map holds ranges, values and planned failures by control id, and a second
 * leads from names to ids. Tests fill both through the helpers and may edit an entry between calls
 * to make the next one fail. A successful write changes the stored value and joins the log; a
 * refused one does neither.
 */
#pragma once
// A device's controls in memory, recording every write in order.
#include "KVRVideoControls.h"

#include <cerrno>
#include <map>
#include <string>
#include <vector>

struct FakeControl
{
    kvr_capture::VideoControlRange range;
    std::int32_t nValue = 0;
    std::int32_t nFailGet = 0; // nonzero: Get fails with it
    std::int32_t nFailSet = 0; // nonzero: Set fails with it
    // Nonzero: QueryRange fails with it, so a Find that probes this control sees it as missing.
    std::int32_t nFailQuery = 0;
};

class FakeVideoControls : public kvr_capture::IVideoControls
{
public:
    std::map<std::uint32_t, FakeControl> controls;
    // Separate from controls: erasing a name hides a control from FindByName while its id still
    // works. The match is exact, whereas CV4L2Controls ignores case.
    std::map<std::string, std::uint32_t> names;
    std::vector<std::pair<std::uint32_t, std::int32_t>> writes;

    // Adding an existing id updates its range limits and value but keeps its failure codes. The
    // returned reference stays valid as more controls are added, because map entries do not move.
    FakeControl& Add(std::uint32_t nId, std::int32_t nMin, std::int32_t nMax, std::int32_t nValue = 0,
                     const char* szName = nullptr)
    {
        FakeControl& c = controls[nId];
        c.range.nMin = nMin;
        c.range.nMax = nMax;
        c.nValue = nValue;
        if (szName != nullptr)
            names[szName] = nId;
        return c;
    }

    std::int32_t QueryRange(std::uint32_t nId, kvr_capture::VideoControlRange& range) override
    {
        auto it = controls.find(nId);
        if (it == controls.end())
            return -EINVAL;
        if (it->second.nFailQuery != 0)
            return it->second.nFailQuery;
        range = it->second.range;
        return 0;
    }
    std::int32_t Get(std::uint32_t nId, std::int32_t& nValue) override
    {
        auto it = controls.find(nId);
        if (it == controls.end())
            return -EINVAL;
        if (it->second.nFailGet != 0)
            return it->second.nFailGet;
        nValue = it->second.nValue;
        return 0;
    }
    std::int32_t Set(std::uint32_t nId, std::int32_t nValue) override
    {
        auto it = controls.find(nId);
        if (it == controls.end())
            return -EINVAL;
        if (it->second.nFailSet != 0)
            return it->second.nFailSet;
        // The value is not limited to the range, so the log shows exactly what the caller sent.
        writes.emplace_back(nId, nValue);
        it->second.nValue = nValue;
        return 0;
    }
    std::int32_t FindByName(const std::string& strName, std::uint32_t& nId) override
    {
        auto it = names.find(strName);
        if (it == names.end())
            return -ENOENT;
        nId = it->second;
        return 0;
    }
};

// The vendor's shutter registers as a driver of that camera names them.
inline void AddShutterRegisters(FakeVideoControls& f, std::int32_t nClockFrequency, std::int32_t nLines,
                                std::int32_t nClocksPerLine)
{
    using kvr_capture::CShutterRegisters;
    constexpr std::uint32_t kBase = 0x00980900 + 0x1000; // a driver's private range
    f.Add(kBase + 0, 0, 0x7FFFFFFF, nClockFrequency, CShutterRegisters::kClockFrequency);
    // The range does not bind the starting value, so a test can store 0x12345 to see it cut to 16
    // bits.
    f.Add(kBase + 1, 0, 65535, nLines, CShutterRegisters::kLines);
    f.Add(kBase + 2, 0, 65535, nClocksPerLine, CShutterRegisters::kClocksPerLine);
    f.Add(kBase + 3, 0, 65535, 100, CShutterRegisters::kShutterLine);
    f.Add(kBase + 4, 0, 65535, 7, CShutterRegisters::kShutterClock);
}
// These two ids must keep the offsets 3 and 4 used in AddShutterRegisters.
inline constexpr std::uint32_t kShutterLineId = 0x00980900 + 0x1000 + 3;
inline constexpr std::uint32_t kShutterClockId = 0x00980900 + 0x1000 + 4;
