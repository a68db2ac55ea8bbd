#pragma once
// The "Vision" record of the link's settings document as one table: every
// key with the field it holds and the name it had in the keyed store of
// earlier versions. Loading, loading from that store and saving all walk
// this table; saving writes in its order. The fields and their defaults are
// VisionPreferences (and the camera's CameraPictureOptions).
#include "VisionPreferences.h"

class CKVRXMLRegistry;
class XMLGetSetNode;

#include <cstdint>
#include <span>
#include <variant>

// A field of the settings record, or of the camera's picture options (the
// image keys, read and written only while a camera object exists). The
// field's type is the key's type: boolean, integer, double or text.
using PreferenceField = std::variant<bool VisionPreferences::*, std::int32_t VisionPreferences::*,
                                     double VisionPreferences::*, std::string VisionPreferences::*,
                                     bool CameraPictureOptions::*, std::int32_t CameraPictureOptions::*>;

struct PreferenceKey
{
    const char* key;
    PreferenceField field;
    const char* legacyName; // null: not kept before the record existed
};

// In the order the record is written; "Version" (written 1 first) is the
// record's own and not in the table.
std::span<const PreferenceKey> PreferenceKeys();

// The flip code of a "Vision" record as the camera takes it: records without
// "Version" (read as 0) have codes 1 and 2 exchanged for the camera kinds
// whose table entry says so (2 and 6).
int FlipFromRecord(int flip, int version, int cameraKind);

// The record's element: "KVR_Document" named "Vision".
inline constexpr const char* kVisionRecord = "Vision";

// Every key present in the record (in the keyed store of earlier versions:
// every key kept there, under its old name) into the settings and, with a
// camera object, its picture options; a key missing or malformed leaves its
// field alone.
void ReadPreferences(const XMLGetSetNode& record, VisionPreferences& prefs, CameraPictureOptions* picture);
void ReadLegacyPreferences(const CKVRXMLRegistry& store, VisionPreferences& prefs,
                           CameraPictureOptions* picture);
// "Version" 1, then every key in table order (the image keys only with the
// camera's picture options).
void WritePreferences(XMLGetSetNode& record, const VisionPreferences& prefs,
                      const CameraPictureOptions* picture);
