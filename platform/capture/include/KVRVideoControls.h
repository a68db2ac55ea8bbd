#pragma once
// The camera's exposure controls: one seam (IVideoControls) through which
// every control read and write of the USB camera goes, its V4L2
// implementation, and the three shapes the exposure routes are written
// against (the vendor's shutter registers, the camera control, the proc amp).
// docs/usb-camera.md has the mapping.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kvr_capture
{

class CCaptureGraph;

struct VideoControlRange
{
    std::int32_t nMin = 0;
    std::int32_t nMax = 0;
    std::int32_t nStep = 1;
    std::int32_t nDefault = 0;
};

// Results: 0, or a negative code (-errno for the V4L2 calls).
class IVideoControls
{
public:
    virtual ~IVideoControls() = default;
    virtual std::int32_t QueryRange(std::uint32_t nId, VideoControlRange& range) = 0;
    virtual std::int32_t Get(std::uint32_t nId, std::int32_t& nValue) = 0;
    virtual std::int32_t Set(std::uint32_t nId, std::int32_t nValue) = 0;
    // A driver's own control by the name it gives it.
    virtual std::int32_t FindByName(const std::string& strName, std::uint32_t& nId) = 0;
};

// Over a V4L2 node's ioctls (VIDIOC_QUERYCTRL, VIDIOC_G_CTRL, VIDIOC_S_CTRL).
class CV4L2Controls : public IVideoControls
{
public:
    // Opens the node; Valid() says whether that worked.
    explicit CV4L2Controls(const std::string& strDevicePath);
    ~CV4L2Controls() override;
    CV4L2Controls(const CV4L2Controls&) = delete;
    CV4L2Controls& operator=(const CV4L2Controls&) = delete;
    bool Valid() const { return m_nFd >= 0; }

    std::int32_t QueryRange(std::uint32_t nId, VideoControlRange& range) override;
    std::int32_t Get(std::uint32_t nId, std::int32_t& nValue) override;
    std::int32_t Set(std::uint32_t nId, std::int32_t nValue) override;
    std::int32_t FindByName(const std::string& strName, std::uint32_t& nId) override;

private:
    int m_nFd = -1;
};

// Where the controls of an open device come from: by default a
// CV4L2Controls on the device's node (null when it has none, as the
// simulated devices). Replaced for the tests, and for devices whose controls
// live elsewhere. The display name is the device's, as enumerated.
using VideoControlsFactory =
    std::function<std::unique_ptr<IVideoControls>(const std::string& strDisplayName, const std::string& strDevicePath)>;
void SetVideoControlsFactory(VideoControlsFactory factory); // empty: the default again
std::unique_ptr<IVideoControls> OpenVideoControls(const std::string& strDisplayName, const std::string& strDevicePath);

// The vendor's shutter registers (the STUSBCAM driver's STC interface): each
// register is a driver control of its own, found by its name.
class CShutterRegisters
{
public:
    // Null when the device lacks any of the five controls.
    static std::unique_ptr<CShutterRegisters> Find(IVideoControls& controls);

    std::int32_t GetClockFrequency(std::uint32_t& nValue);
    std::int32_t GetLines(std::uint16_t& nValue);         // "VLine"
    std::int32_t GetClocksPerLine(std::uint16_t& nValue); // "Clock"
    std::int32_t GetShutterLine(std::uint16_t& nValue);
    std::int32_t PutShutterLine(std::uint16_t nValue);
    std::int32_t GetShutterClock(std::uint16_t& nValue);
    std::int32_t PutShutterClock(std::uint16_t nValue);

    // The driver's names of the registers.
    static constexpr const char* kClockFrequency = "Clock Frequency";
    static constexpr const char* kLines = "Lines";
    static constexpr const char* kClocksPerLine = "Clocks Per Line";
    static constexpr const char* kShutterLine = "Shutter Line";
    static constexpr const char* kShutterClock = "Shutter Clock";

private:
    CShutterRegisters(IVideoControls& controls) : m_Controls(controls) {}
    std::int32_t Read16(std::uint32_t nId, std::uint16_t& nValue);
    IVideoControls& m_Controls;
    std::uint32_t m_nClockFrequency = 0, m_nLines = 0, m_nClocksPerLine = 0, m_nShutterLine = 0, m_nShutterClock = 0;
};

// The camera control's exposure: the exponent e of the exposure time 2^e
// seconds (the unit of DirectShow's camera-control interface), set as the
// absolute exposure in 100 us units with the auto exposure switched to manual.
class CCameraControl
{
public:
    // Null when the device has no absolute exposure.
    static std::unique_ptr<CCameraControl> Find(IVideoControls& controls);
    // 2^e s in 100 us units, limited to the control's range.
    std::int32_t SetExposure(std::int32_t nLog2Seconds);
    static std::int32_t ExposureUnits(std::int32_t nLog2Seconds); // unlimited

private:
    CCameraControl(IVideoControls& controls, VideoControlRange range) : m_Controls(controls), m_Range(range) {}
    IVideoControls& m_Controls;
    VideoControlRange m_Range;
};

// The proc amp: brightness, contrast, hue, saturation, sharpness (properties 0 to 4).
class CVideoProcAmp
{
public:
    enum Property : int
    {
        Brightness = 0,
        Contrast = 1,
        Hue = 2,
        Saturation = 3,
        Sharpness = 4,
    };
    // Null when the device has none of the five.
    static std::unique_ptr<CVideoProcAmp> Find(IVideoControls& controls);
    std::int32_t GetRange(Property property, VideoControlRange& range);
    std::int32_t Set(Property property, std::int32_t nValue);
    static std::uint32_t ControlId(Property property);

private:
    CVideoProcAmp(IVideoControls& controls) : m_Controls(controls) {}
    IVideoControls& m_Controls;
};

} // namespace kvr_capture
