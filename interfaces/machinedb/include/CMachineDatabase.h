#pragma once
// The machine database of a cutting machine (KVRMachineDB.so): named
// properties of the machine ("RASTER_AXIS", "MACHINE_UNITS", ...) kept in a
// settings document (KVRXMIFile), one <KVR_Property Name=".." Value=".."/>
// each under the root <KVR_XMI>. See docs/raster-to-contour.md.
#include "XMIProperty.h"

#include <string>

#define KVRMACHINEDB_API __attribute__((visibility("default")))

class IXMIDocument;

class KVRMACHINEDB_API CMachineDatabase
{
public:
    CMachineDatabase();
    CMachineDatabase(const CMachineDatabase&) = delete;
    CMachineDatabase& operator=(const CMachineDatabase&) = delete;
    virtual ~CMachineDatabase();

    // false: missing, unreadable, not XML or not a settings document; the
    // database is then empty and GetLastError names the file and the reason.
    bool Load(const std::string& path);
    const std::string& GetLastError() const { return m_strLastError; }

    // 0 when the property exists (its value may be absent: GetValue null),
    // 1 when it does not; property is filled only on 0.
    int GetProperty(const std::string& name, XMIProperty& property) const;
    void SetProperty(const std::string& name, const std::string& value);
    bool Save();

private:
    IXMIDocument* m_pDocument;
    std::string m_strLastError;
};
