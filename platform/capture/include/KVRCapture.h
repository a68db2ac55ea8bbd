#pragma once
// The capture layer of the USB camera: video sources found by their display
// name, a running pipeline from one of them to a sink that keeps only the
// latest sample, and each sample as a bitmap header with its pixel bytes.
//
// Over GStreamer 1.22 (GstDeviceMonitor, class "Video/Source"; appsink).
// The headers carry no GStreamer types, so that users need no GLib headers.
// Everything here is called from one thread (the station's window thread);
// only the pipeline's streaming thread fills the latest-sample slot.
#include "KVRWinTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvr_capture
{

// GStreamer once per process. False (and the reason) when it cannot start.
bool InitCapture(std::string* pstrError = nullptr);

// One format a device offers. Sizes given as ranges count with their largest value.
struct CaptureFormat
{
    std::string strMedia;  // "video/x-raw", "image/jpeg", ...
    std::string strFormat; // raw formats: "GRAY8", "YUY2", ...; empty otherwise
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
};

// How a format reaches the station's grey frame (CCaptureSample::ToGrey).
enum class FormatRoute
{
    Direct,  // grey, YUV or RGB of 8-bit components: the device's bytes as they are
    Convert, // another raw format: converted once to BGR
    Decode,  // JPEG: decoded, then read as the decoder gives it
    None,    // nothing we can read
};
// The raw formats read as they come ("GRAY8", "YUY2", "I420", "RGB", ...).
bool ReadsAsItComes(const std::string& strFormat);
FormatRoute RouteOf(const CaptureFormat& format);

// The largest width x height; among equal sizes the one read with the least
// work (Direct before Convert before Decode), then the first. -1 when none is readable.
int ChooseFormat(const std::vector<CaptureFormat>& formats);

class CCaptureDevice
{
public:
    CCaptureDevice();
    ~CCaptureDevice();
    CCaptureDevice(const CCaptureDevice&);
    CCaptureDevice& operator=(const CCaptureDevice&);

    const std::string& DisplayName() const;
    const std::vector<CaptureFormat>& Formats() const;
    // The V4L2 node behind it ("/dev/video0"), empty when it has none.
    const std::string& DevicePath() const;

    struct Impl;
    std::shared_ptr<Impl> m_pImpl;
};

// The video sources present now, in the monitor's order.
std::vector<CCaptureDevice> EnumerateVideoDevices();

// Watches for video sources going away (started at construction). Removals
// are noted on the monitor's thread and taken by the caller's thread.
class CDeviceMonitor
{
public:
    CDeviceMonitor();
    ~CDeviceMonitor();
    CDeviceMonitor(const CDeviceMonitor&) = delete;
    CDeviceMonitor& operator=(const CDeviceMonitor&) = delete;

    bool Started() const;
    // True once for every batch of removals since the last call.
    bool TakeRemoval();

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

// One sample, held mapped for as long as it lives, and made into the
// station's grey: (B + G + R) / 3 of every colour pixel, truncated, as the
// raster translator makes it of a colour bitmap (a YUV pixel taken to R, G
// and B first by its colour matrix and range, each channel rounded and
// clamped), so a frame is the same grey whichever format delivered it.
class CCaptureSample
{
public:
    ~CCaptureSample();
    CCaptureSample(const CCaptureSample&) = delete;
    CCaptureSample& operator=(const CCaptureSample&) = delete;

    std::int32_t Width() const { return m_nWidth; }
    std::int32_t Height() const { return m_nHeight; }
    // The top nLines rows (at most Height()) as Width() grey bytes each, in
    // one read of the sample; bInk: 255 minus the grey.
    void ToGrey(std::uint8_t* pOut, std::int32_t nLines, bool bInk) const;
    // Counts the samples the pipeline delivered, from 1.
    std::uint64_t Serial() const { return m_nSerial; }
    // Running time of the sample in the pipeline, in nanoseconds (-1 unknown).
    std::int64_t RunningTime() const { return m_nRunningTime; }

    struct Impl;

private:
    friend struct SampleFactory;
    CCaptureSample() = default;
    std::int32_t m_nWidth = 0, m_nHeight = 0;
    std::uint64_t m_nSerial = 0;
    std::int64_t m_nRunningTime = -1;
    std::unique_ptr<Impl> m_pImpl;
};

// Fills a BITMAPINFO for a top-down frame: 8-bit with a grey colour table,
// or 16-bit YUY2. An empty vector for any other format.
std::vector<std::uint8_t> MakeBitmapInfo(const std::string& strFormat, std::int32_t nWidth, std::int32_t nHeight);

inline constexpr std::uint32_t kFourccYUY2 = 0x32595559;

// The steps of building the graph, in order; the first that fails is reported.
enum class GraphStep
{
    None,
    CreateGrabber,   // the converting part and the sink element
    CreateGraph,     // the pipeline
    AddSource,       // the device's element, named "Source"
    AddGrabber,      // the converting part, named "Grabber"
    SourcePin,       // the source's output with the chosen format
    GrabberInput,
    GrabberOutput,
    Connect,         // source to grabber
    RendererInput,   // the sink ("NullRenderer")
    ConnectRenderer, // grabber to sink
    MediaType,       // the format the sink will get
};

struct GraphResult
{
    GraphStep failedStep = GraphStep::None;
    std::int32_t nCode = 0; // negative when the failing call gave a code (a pad-link result)
    std::string strDetail;  // for the log
    bool Ok() const { return failedStep == GraphStep::None; }
};

// The pipeline: Source -> Grabber -> NullRenderer (an appsink that keeps only
// the latest sample). Destroying it stops it.
class CCaptureGraph
{
public:
    CCaptureGraph();
    ~CCaptureGraph();
    CCaptureGraph(const CCaptureGraph&) = delete;
    CCaptureGraph& operator=(const CCaptureGraph&) = delete;

    // Builds the graph for the device in the chosen format (an index into
    // its Formats()). Nothing runs yet.
    GraphResult Build(const CCaptureDevice& device, int nFormat);
    // The bitmap header of the connected format (valid after Build).
    const BITMAPINFOHEADER& Header() const;

    // Starts the pipeline and waits up to nTimeoutMs for it to play. 0, or a
    // negative code (the state-change result, or -1 for the time-out or an error).
    std::int32_t Run(int nTimeoutMs);
    // Pauses, then stops the pipeline and lets the device go. Harmless twice.
    void Stop();
    bool Running() const;

    // The newest sample, or null (none yet, the pipeline failed, or a sample
    // that does not match its caps: *pnCode then says which, negative).
    std::unique_ptr<CCaptureSample> LatestSample(std::int32_t* pnCode = nullptr, std::string* pstrReason = nullptr);
    // Waits up to nTimeoutMs for a sample with a serial above nSerial.
    bool WaitForSampleAfter(std::uint64_t nSerial, int nTimeoutMs);
    // Samples delivered so far.
    std::uint64_t SampleCount() const;
    // The pipeline's first error since Run, empty while there is none.
    std::string Error() const;

    // The device's element (a GstElement*), for the controls.
    void* SourceElement() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

// Codes of LatestSample beyond the pipeline's own.
enum : std::int32_t
{
    SampleNone = -1,        // no sample yet
    SampleFailed = -2,      // the pipeline reported an error
    SampleBadCaps = -3,     // caps the layer cannot read
    SampleTooSmall = -4,    // fewer bytes than the caps say
    SampleNoMemory = -5,
};

} // namespace kvr_capture
