// The smart camera's inspection-download layer: ask which inspection slot the
// camera runs, start a slot, upload an inspection file into a slot.
//
// The camera is reached over TCP at its dotted IPv4 address and the inspection
// port (a setting, see SetInspectionPort). The exchange is framed requests and
// replies, described in docs/smart-camera.md.
//
// The three calls keep the vendor library's shape: nonzero = done, 0 = failed.
// Connecting and each step of sending wait up to the time-out
// (SetInspectionTimeout); the whole reply must come within one time-out. The
// reason of the last failure in the calling thread is InspectionLastError().
// Nothing here logs and no exception leaves these functions.
#pragma once

#include <cstdint>
#include <string>

// Filled by GetInfo. The caller lends three text buffers with their sizes
// (the plug-in gives 128 each); each receives a zero-terminated UTF-8 text cut
// to fit at a character boundary. A null buffer or a size of 0 is skipped.
struct InspectionCameraInfo
{
    char* pszName = nullptr;
    int nNameSize = 0;
    char* pszProductID = nullptr;
    int nProductIDSize = 0;
    char* pszVersion = nullptr;
    int nVersionSize = 0;
    int32_t nSlot = 0; // the inspection slot the camera runs
};

// Nonzero when the camera at pszAddress answered; fills pInfo.
int GetInfo(const char* pszAddress, InspectionCameraInfo* pInfo);
// Nonzero when the camera started inspection slot nSlot.
int StartInspection(const char* pszAddress, int nSlot);
// Nonzero when the camera took the inspection file pszFile (UTF-8 path) into
// slot nSlot. Files larger than kInspectionMaxFile are refused unsent.
int SaveInspection(const char* pszAddress, int nSlot, const char* pszFile);

// Settings shared by every call of the process.
constexpr uint16_t kInspectionDefaultPort = 20001;
constexpr int kInspectionDefaultTimeoutMs = 5000;
constexpr uint32_t kInspectionMaxFile = 16u * 1024u * 1024u;

void SetInspectionPort(uint16_t nPort); // 0 restores the default
uint16_t GetInspectionPort();
void SetInspectionTimeout(int nMilliseconds); // 0 or less restores the default
int GetInspectionTimeout();

// Why the last call of this thread failed ("" after a success).
std::string InspectionLastError();
