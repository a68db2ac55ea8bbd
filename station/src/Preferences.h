#pragma once
// The "Vision" record of the link's settings document as one table: every
// preference with its key, type, member, default and the name it had in the
// keyed store of earlier versions. Loading, loading from that store and
// saving all walk this table; saving writes in its order.
#include <cstdint>
#include <span>
#include <string>
#include <variant>

class CMainFrame;
class IKVRCamera;

// A member of the main frame, or of the camera object (the image
// orientation keys, read and written only while a camera object exists).
using PreferenceMember =
    std::variant<bool CMainFrame::*, std::int32_t CMainFrame::*, double CMainFrame::*, std::string CMainFrame::*,
                 bool IKVRCamera::*, std::int32_t IKVRCamera::*>;
// None for the camera's members: the camera object has its own.
using PreferenceDefault = std::variant<std::monostate, bool, std::int32_t, double, const char*>;

enum class PreferenceType
{
    Boolean,
    Integer,
    Real,
    Text,
};

struct PreferenceKey
{
    const char* key;
    PreferenceType type;
    PreferenceMember member;
    PreferenceDefault defaultValue;
    const char* legacyName; // null: not kept before the record existed
};

// In the order the record is written; "Version" (written 1 first) is the
// record's own and not in the table.
std::span<const PreferenceKey> PreferenceKeys();

// Puts every default of the table into the frame.
void ApplyPreferenceDefaults(CMainFrame& frame);

// The flip code of a "Vision" record as the camera takes it: records without
// "Version" (read as 0) have codes 1 and 2 exchanged for the camera kinds
// whose table entry says so (2 and 6).
int FlipFromRecord(int flip, int version, int cameraKind);
