#pragma once
// The GigE camera library the GigE plug-in and its dialogs are written
// against: one function per role the plug-in needs of a GigE Vision SDK,
// with the SDK's result codes, implemented over Aravis 0.8 so that any GigE
// Vision camera works, not one vendor's.
//
// Cameras are found by our own GVCP discovery (see docs/gige.md): each answer
// becomes a camera record with a unique id that stays the same for as long as
// this library is loaded. Opening, attributes and the stream go through
// Aravis; the attribute names the plug-in uses ("ExposureValue", ...) are
// looked up in one table (PvAttributeTable.h) that maps them to GenICam
// features and registers.
//
// Every function is synchronous and may be called from one thread at a time
// per handle. None throws.
#include <cstddef>
#include <cstdint>

enum tPvErr : std::int32_t
{
    ePvErrSuccess = 0,
    ePvErrCameraFault = 1,
    ePvErrInternalFault = 2,
    ePvErrBadHandle = 3,
    ePvErrBadParameter = 4,
    ePvErrBadSequence = 5,
    ePvErrNotFound = 6,
    ePvErrAccessDenied = 7,
    ePvErrUnplugged = 8,
    ePvErrInvalidSetup = 9,
    ePvErrResources = 10,
    ePvErrBandwidth = 11,
    ePvErrQueueFull = 12,
    ePvErrBufferTooSmall = 13,
    ePvErrCancelled = 14,
    ePvErrDataLost = 15,
    ePvErrDataMissing = 16,
    ePvErrTimeout = 17,
    ePvErrOutOfRange = 18,
    ePvErrWrongType = 19,
    ePvErrForbidden = 20,
    ePvErrUnavailable = 21,
    ePvErrFirewall = 22,
};

enum tPvAccessFlags : std::uint32_t
{
    ePvAccessMonitor = 2,
    ePvAccessMaster = 4,
};

// Bits of tPvIpSettings::ConfigMode, as the GigE Vision network interface
// configuration register holds them.
enum tPvIpConfig : std::uint32_t
{
    ePvIpConfigPersistent = 1,
    ePvIpConfigDhcp = 2,
    ePvIpConfigAutoIp = 4,
};

struct tPvCameraInfo
{
    std::uint32_t UniqueId;     // never 0 for a listed camera
    char SerialString[32];      // the camera's serial number text
    char DisplayName[17];       // the GigE Vision user-defined name (at most 16 bytes)
    char ModelName[33];
    char VendorName[33];
    std::uint32_t IpAddress;    // current address, network byte order
    std::uint32_t PermittedAccess;
};

// Address settings; every address in network byte order.
struct tPvIpSettings
{
    std::uint32_t ConfigMode;         // the tPvIpConfig method in force (one value)
    std::uint32_t ConfigModeSupport;  // tPvIpConfig bits the camera offers
    std::uint32_t CurrentIpAddress;
    std::uint32_t CurrentIpSubnet;
    std::uint32_t CurrentIpGateway;
    std::uint32_t PersistentIpAddr;
    std::uint32_t PersistentIpSubnet;
    std::uint32_t PersistentIpGateway;
    std::uint32_t Reserved[8];
};

struct tPvFrame
{
    void* ImageBuffer;              // where the camera writes the pixels
    std::uint32_t ImageBufferSize;  // bytes at ImageBuffer
    void* Context[4];               // the caller's
    tPvErr Status;                  // after the wait: 0, or why the frame is not usable
    std::uint32_t ImageSize;        // bytes delivered
    std::uint32_t Width;
    std::uint32_t Height;
    std::uint32_t FrameCount;
    std::uint32_t Reserved[4];
};

using tPvHandle = struct tPvCamera*;

// Library start-up and shut-down; counted, so that every module may pair them.
tPvErr PvInitialize();
void PvUnInitialize();

// Cameras that answered discovery and share a network with this host; fills
// up to nCount records and returns how many it filled. pnConnected (may be
// null) gets the total found.
std::uint32_t PvCameraListEx(tPvCameraInfo* pList, std::uint32_t nCount, std::uint32_t* pnConnected);
// Cameras that answered discovery from another network: they can be given a
// new address (PvCameraIpSettingsChange) but not opened.
std::uint32_t PvCameraListUnreachableEx(tPvCameraInfo* pList, std::uint32_t nCount, std::uint32_t* pnConnected);

tPvErr PvCameraOpen(std::uint32_t nUniqueId, std::uint32_t nAccess, tPvHandle* pHandle);
tPvErr PvCameraClose(tPvHandle hCamera);

tPvErr PvCommandRun(tPvHandle hCamera, const char* szName);
tPvErr PvAttrStringSet(tPvHandle hCamera, const char* szName, const char* szValue);
// szBuffer gets the value's text, cut to nSize - 1 bytes and terminated;
// pnSize (may be null) its full length.
tPvErr PvAttrEnumGet(tPvHandle hCamera, const char* szName, char* szBuffer, std::size_t nSize, std::size_t* pnSize);
tPvErr PvAttrEnumSet(tPvHandle hCamera, const char* szName, const char* szValue);
tPvErr PvAttrUint32Get(tPvHandle hCamera, const char* szName, std::uint32_t* pnValue);
tPvErr PvAttrUint32Set(tPvHandle hCamera, const char* szName, std::uint32_t nValue);

tPvErr PvCaptureStart(tPvHandle hCamera);
tPvErr PvCaptureEnd(tPvHandle hCamera);
// One frame at a time: a second queue before the first is done gives 12.
tPvErr PvCaptureQueueFrame(tPvHandle hCamera, tPvFrame* pFrame, void* pCallback);
// 17 while the frame is not done after nTimeoutMs; 0 once it is (the frame's
// Status then says whether its pixels are good).
tPvErr PvCaptureWaitForFrameDone(tPvHandle hCamera, tPvFrame* pFrame, std::uint32_t nTimeoutMs);
// Takes back a queued frame that never came, so that the camera can no
// longer write into its buffer.
tPvErr PvCaptureQueueClear(tPvHandle hCamera);

tPvErr PvCameraIpSettingsGet(std::uint32_t nUniqueId, tPvIpSettings* pSettings);
tPvErr PvCameraIpSettingsChange(std::uint32_t nUniqueId, const tPvIpSettings* pSettings);
