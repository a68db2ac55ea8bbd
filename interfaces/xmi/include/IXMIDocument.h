#pragma once
// The settings document (KVRXMIFile.so): one XML file, held in memory as a
// pugixml tree, shared by every program of a connection (the station keeps its
// "Vision" record in it, the machine settings editor the machine database).
//
// Several programs rewrite the same file, so the document remembers what the
// file held when it was loaded (or last saved) and:
//  - IsFileChanged tells whether another writer replaced the file since then
//    (size, modification time and inode first, a content hash to rule out a
//    mere touch);
//  - Save writes only what this process changed: every child of the root that
//    we left as it was loaded is taken from the file as it is now, so another
//    program's records survive our save; where both changed the same record,
//    ours wins. Root attributes merge the same way. Writes are atomic (temp
//    file + rename) and serialised between processes by "<file>.lock".
//  - Reload re-reads the file with the same merge, keeping unsaved changes.
// A file that exists but is not XML is never overwritten: Load fails with the
// reason in GetLastError (also logged), the document stays empty, and Save
// refuses while the file on disk still does not parse. A missing file is an
// empty document; the first Save creates it (and its folder).
//
// Not thread-safe: one thread uses a document at a time. Nodes handed out stay
// valid across Save and Reload unless the merge replaced that very record
// with another program's version (the caller had not changed it).
#include "XMIProperty.h"

#include <pugixml.hpp>

#include <string>

// Root tag of a document that this library starts; Load accepts any root.
inline constexpr const char* XMI_ROOT_TAG = "KVR_XMI";
// Records are root children with this tag, told apart by their "Name".
inline constexpr const char* XMI_RECORD_TAG = "KVR_Document";
inline constexpr const char* XMI_RECORD_NAME = "Name";
// Machine-database properties: <KVR_Property Name="RASTER_AXIS" Value="Y"/>
// as children of the root; a property without "Value" has no value.
inline constexpr const char* XMI_PROPERTY_TAG = "KVR_Property";
inline constexpr const char* XMI_PROPERTY_VALUE = "Value";
// Files larger than this are refused before anything is read.
inline constexpr long long XMI_MAX_FILE_BYTES = 64ll * 1024 * 1024;

class IXMIDocument
{
public:
    virtual ~IXMIDocument() = default;

    // The root element; never null (an empty document has an empty root).
    virtual pugi::xml_node GetRootNode() = 0;
    // The root's child "KVR_Document" whose "Name" is name (exact); a null
    // node when there is none, unless create: then it is appended.
    virtual pugi::xml_node GetRecord(const std::string& name, bool create = false) = 0;

    // The file this document was loaded from or will be saved to ("" = none).
    virtual const std::string& GetFileName() const = 0;
    // Loads the file and makes it this document's file (also when the load
    // fails). false: missing, unreadable, too large or not XML; the document
    // is then empty and GetLastError says why.
    virtual bool Load(const std::string& path) = 0;
    // true when the file on disk no longer holds what we loaded or saved last.
    // A file that has disappeared counts as unchanged: our next save puts it back.
    virtual bool IsFileChanged() = 0;
    // Re-reads the file, keeping this process's unsaved changes (see above).
    virtual bool Reload() = 0;
    // Writes the document to its file, merged with the file's current content.
    virtual bool Save() = 0;
    // Makes path the document's file and writes the document there as it is
    // (no merge: the caller chose to replace what the path holds).
    virtual bool SaveAs(const std::string& path) = 0;

    // Machine database look-up: 0 when the property exists (its value may be
    // null), 1 when it does not. The property is filled only on 0.
    virtual int GetProperty(const std::string& name, XMIProperty& property) const = 0;
    virtual void SetProperty(const std::string& name, const std::string& value) = 0;

    // The reason of the last failed Load, Reload or Save ("" after a success).
    virtual const std::string& GetLastError() const = 0;
};

// The document is created and destroyed by this library so that every module
// uses the one allocator and implementation behind it.
extern "C" __attribute__((visibility("default"))) IXMIDocument* CreateXMI();
extern "C" __attribute__((visibility("default"))) void DestroyXMI(IXMIDocument* document);
