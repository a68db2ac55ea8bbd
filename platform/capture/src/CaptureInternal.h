#pragma once
// What the layer's files share; GStreamer types stay inside the layer.
#include "KVRCapture.h"

#include <gst/gst.h>

namespace kvr_capture
{

struct CCaptureDevice::Impl
{
    GstDevice* pDevice = nullptr; // one reference
    std::string strDisplayName;
    std::string strPath;
    std::vector<CaptureFormat> formats;
    ~Impl();
};

// The formats of a device's caps, one for each structure and raw format.
std::vector<CaptureFormat> FormatsOfCaps(const GstCaps* caps);

// A CCaptureSample of a GStreamer sample (its reference is taken over):
// null with the code and reason when its buffer does not match its caps.
struct SampleFactory
{
    static std::unique_ptr<CCaptureSample> Make(GstSample* pSample, std::uint64_t nSerial, std::int32_t* pnCode,
                                                std::string* pstrReason);
};

// Registers the simulated-device provider (once).
void RegisterSimulatedProvider();

// The file a simulated device keeps its picture controls in (its
// "controls=" field), or empty: none, or no such device.
std::string SimulatedControlsFile(const std::string& strDisplayName);

} // namespace kvr_capture
