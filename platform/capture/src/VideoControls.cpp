/*
 * Reads and sets camera controls by number, on a V4L2 device node or, for a simulated device, in a
 * text file. OpenVideoControls picks the backend, unless a factory set beforehand supplies
 * another. The shutter, exposure and picture classes are then obtained through their Find
 * functions, which return null when the device lacks what they need, and they work through the
 * controls object given to Find, which must outlive them. Results are 0 or a negative errno value
 * throughout, and an output argument is filled on success.
 */
#include "KVRVideoControls.h"

#include "CaptureInternal.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kvr_capture
{

namespace
{
// A signal can interrupt the call before it does its work, so EINTR means try again. Other errors
// come back negated, as errno itself may be overwritten by the next call.
int Ioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do
        r = ::ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -errno : 0;
}
} // namespace

// If the open fails, m_nFd holds the -1 it returned, which the destructor skips.
CV4L2Controls::CV4L2Controls(const std::string& strDevicePath)
{
    // Controls need no streaming access, so a second open beside the
    // pipeline's is what the driver expects.
    if (!strDevicePath.empty())
        m_nFd = ::open(strDevicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

CV4L2Controls::~CV4L2Controls()
{
    if (m_nFd >= 0)
        ::close(m_nFd);
}

// A control the driver lists but has disabled is reported as -EINVAL, the same as one that does
// not exist. range is untouched on failure.
std::int32_t CV4L2Controls::QueryRange(std::uint32_t nId, VideoControlRange& range)
{
    v4l2_queryctrl q{};
    q.id = nId;
    if (int r = Ioctl(m_nFd, VIDIOC_QUERYCTRL, &q); r < 0)
        return r;
    if (q.flags & V4L2_CTRL_FLAG_DISABLED)
        return -EINVAL;
    range.nMin = q.minimum;
    range.nMax = q.maximum;
    range.nStep = q.step;
    range.nDefault = q.default_value;
    return 0;
}

std::int32_t CV4L2Controls::Get(std::uint32_t nId, std::int32_t& nValue)
{
    v4l2_control c{};
    c.id = nId;
    if (int r = Ioctl(m_nFd, VIDIOC_G_CTRL, &c); r < 0)
        return r;
    nValue = c.value;
    return 0;
}

std::int32_t CV4L2Controls::Set(std::uint32_t nId, std::int32_t nValue)
{
    v4l2_control c{};
    c.id = nId;
    c.value = nValue;
    return Ioctl(m_nFd, VIDIOC_S_CTRL, &c);
}

// Walks the driver's controls in order of id, ignoring case in the name. The flag alone as id asks
// for the first control, and the flag joined with an id asks for the next one after it.
std::int32_t CV4L2Controls::FindByName(const std::string& strName, std::uint32_t& nId)
{
    v4l2_queryctrl q{};
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    // The bound ends the walk even on a driver that keeps answering without moving on.
    for (int nGuard = 0; nGuard < 4096; ++nGuard)
    {
        // -EINVAL is how the driver says there are no more controls, so here it means the name was
        // not found.
        if (int r = Ioctl(m_nFd, VIDIOC_QUERYCTRL, &q); r < 0)
            return r == -EINVAL ? -ENOENT : r;
        // One byte longer than the driver's field, so a name that fills the field is still
        // terminated.
        char szName[sizeof(q.name) + 1] = {};
        std::memcpy(szName, q.name, sizeof(q.name));
        if (!(q.flags & V4L2_CTRL_FLAG_DISABLED) && ::strcasecmp(szName, strName.c_str()) == 0)
        {
            nId = q.id;
            return 0;
        }
        // The driver has replaced the id with that of the control it found. Without the flag the
        // next query would return the same control again.
        q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return -ENOENT;
}

namespace
{
// Guards g_factory, which may be replaced while another thread opens controls.
std::mutex g_factoryMutex;
VideoControlsFactory g_factory;

// A simulated device's picture controls (those of the proc amp), kept in a
// text file of "name=value" lines, so that another process (a test) reads
// what the camera was set to; they hold while the device is plugged in.
class CFileControls : public IVideoControls
{
public:
    // The defaults in m_controls are in place before this body runs, so a missing file or a
    // missing line leaves them. For "hue=-20" the equals sign is at 3, the first 3 characters
    // match "hue" and the value becomes -20.
    explicit CFileControls(std::filesystem::path file) : m_file(std::move(file))
    {
        std::ifstream in(m_file);
        std::string strLine;
        while (std::getline(in, strLine))
        {
            const std::size_t eq = strLine.find('=');
            for (Control& c : m_controls)
                if (eq != std::string::npos && strLine.compare(0, eq, c.szName) == 0)
                    c.nValue = std::atoi(strLine.c_str() + eq + 1);
        }
    }
    std::int32_t QueryRange(std::uint32_t nId, VideoControlRange& range) override
    {
        const Control* c = Find(nId);
        if (c == nullptr)
            return -EINVAL;
        range = c->range;
        return 0;
    }
    std::int32_t Get(std::uint32_t nId, std::int32_t& nValue) override
    {
        const Control* c = Find(nId);
        if (c == nullptr)
            return -EINVAL;
        nValue = c->nValue;
        return 0;
    }
    // A value outside the range is refused with -ERANGE, not clamped: brightness 300 against
    // 0..255 changes nothing. Each accepted value rewrites the whole file.
    std::int32_t Set(std::uint32_t nId, std::int32_t nValue) override
    {
        Control* c = Find(nId);
        if (c == nullptr)
            return -EINVAL;
        if (nValue < c->range.nMin || nValue > c->range.nMax)
            return -ERANGE;
        c->nValue = nValue;
        // Written aside and renamed, so that a reader never sees half of it.
        std::filesystem::path temporary = m_file;
        temporary += ".new";
        {
            // The inner block closes the stream before the rename, and the flush brings out a
            // write error while the old file is still in place.
            std::ofstream out(temporary, std::ios::trunc);
            for (const Control& k : m_controls)
                out << k.szName << '=' << k.nValue << '\n';
            if (!out.flush())
                return -EIO;
        }
        std::error_code ec;
        std::filesystem::rename(temporary, m_file, ec);
        return ec ? -EIO : 0;
    }
    // There are no vendor controls here, so CShutterRegisters::Find gives null for a simulated
    // device.
    std::int32_t FindByName(const std::string&, std::uint32_t&) override { return -ENOENT; }

private:
    struct Control
    {
        std::uint32_t nId;
        // Also the key of the control's line in the file, so a changed name would no longer match
        // values already stored.
        const char* szName;
        VideoControlRange range;
        std::int32_t nValue;
    };
    Control* Find(std::uint32_t nId)
    {
        for (Control& c : m_controls)
            if (c.nId == nId)
                return &c;
        return nullptr;
    }

    std::filesystem::path m_file;
    Control m_controls[5] = {
        {V4L2_CID_BRIGHTNESS, "brightness", {0, 255, 1, 128}, 128},
        {V4L2_CID_CONTRAST, "contrast", {0, 100, 1, 50}, 50},
        {V4L2_CID_HUE, "hue", {-180, 180, 1, 0}, 0},
        {V4L2_CID_SATURATION, "saturation", {0, 100, 1, 50}, 50},
        {V4L2_CID_SHARPNESS, "sharpness", {0, 100, 1, 50}, 50},
    };
};

// An empty path marks a simulated device, whose controls file is looked up by display name. Null
// means the device has no controls that can be opened.
std::unique_ptr<IVideoControls> DefaultControls(const std::string& strDisplayName, const std::string& strDevicePath)
{
    if (strDevicePath.empty())
    {
        const std::string strFile = SimulatedControlsFile(strDisplayName);
        if (strFile.empty())
            return nullptr;
        return std::make_unique<CFileControls>(strFile);
    }
    auto controls = std::make_unique<CV4L2Controls>(strDevicePath);
    if (!controls->Valid())
        return nullptr;
    return controls;
}
} // namespace

// An empty factory brings DefaultControls back.
void SetVideoControlsFactory(VideoControlsFactory factory)
{
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_factory = std::move(factory);
}

std::unique_ptr<IVideoControls> OpenVideoControls(const std::string& strDisplayName, const std::string& strDevicePath)
{
    VideoControlsFactory factory;
    {
        // The factory is copied under the lock and called outside it, so a slow open blocks nobody
        // and a factory may itself call SetVideoControlsFactory.
        std::lock_guard<std::mutex> lock(g_factoryMutex);
        factory = g_factory;
    }
    return factory ? factory(strDisplayName, strDevicePath) : DefaultControls(strDisplayName, strDevicePath);
}

// ---- the vendor's shutter registers ------------------------------------

std::unique_ptr<CShutterRegisters> CShutterRegisters::Find(IVideoControls& controls)
{
    // All five registers must be found, since a shutter time needs them together; one missing name
    // gives null.
    std::unique_ptr<CShutterRegisters> p(new CShutterRegisters(controls));
    if (controls.FindByName(kClockFrequency, p->m_nClockFrequency) < 0 || controls.FindByName(kLines, p->m_nLines) < 0 ||
        controls.FindByName(kClocksPerLine, p->m_nClocksPerLine) < 0 ||
        controls.FindByName(kShutterLine, p->m_nShutterLine) < 0 ||
        controls.FindByName(kShutterClock, p->m_nShutterClock) < 0)
        return nullptr;
    return p;
}

// Keeps the low 16 bits of the control's value: 65535 stays as it is, 65537 becomes 1.
std::int32_t CShutterRegisters::Read16(std::uint32_t nId, std::uint16_t& nValue)
{
    std::int32_t n = 0;
    if (std::int32_t r = m_Controls.Get(nId, n); r < 0)
        return r;
    nValue = std::uint16_t(n);
    return 0;
}

std::int32_t CShutterRegisters::GetClockFrequency(std::uint32_t& nValue)
{
    std::int32_t n = 0;
    if (std::int32_t r = m_Controls.Get(m_nClockFrequency, n); r < 0)
        return r;
    // The control carries 32 bits in a signed number; the cast reads them as unsigned, so
    // -1294967296 is 3000000000.
    nValue = std::uint32_t(n);
    return 0;
}
std::int32_t CShutterRegisters::GetLines(std::uint16_t& nValue)
{
    return Read16(m_nLines, nValue);
}
std::int32_t CShutterRegisters::GetClocksPerLine(std::uint16_t& nValue)
{
    return Read16(m_nClocksPerLine, nValue);
}
std::int32_t CShutterRegisters::GetShutterLine(std::uint16_t& nValue)
{
    return Read16(m_nShutterLine, nValue);
}
std::int32_t CShutterRegisters::PutShutterLine(std::uint16_t nValue)
{
    return m_Controls.Set(m_nShutterLine, nValue);
}
std::int32_t CShutterRegisters::GetShutterClock(std::uint16_t& nValue)
{
    return Read16(m_nShutterClock, nValue);
}
std::int32_t CShutterRegisters::PutShutterClock(std::uint16_t nValue)
{
    return m_Controls.Set(m_nShutterClock, nValue);
}

// ---- the camera control ------------------------------------------------

std::unique_ptr<CCameraControl> CCameraControl::Find(IVideoControls& controls)
{
    // The range is kept in the new object, so SetExposure can clamp without asking the driver
    // again.
    VideoControlRange range;
    if (controls.QueryRange(V4L2_CID_EXPOSURE_ABSOLUTE, range) < 0)
        return nullptr;
    return std::unique_ptr<CCameraControl>(new CCameraControl(controls, range));
}

// Turns a power of two in seconds into units of 100 microseconds: 0 gives 10000, and -5 gives
// 312.5, rounded to 313. At 17 the result is 1310720000, while 18 would exceed 32 bits and is held
// at the maximum. From -15 down it rounds to 0.
std::int32_t CCameraControl::ExposureUnits(std::int32_t nLog2Seconds)
{
    if (nLog2Seconds > 17)
        return std::numeric_limits<std::int32_t>::max();
    if (nLog2Seconds < -30)
        return 0;
    return std::int32_t(std::llround(std::ldexp(10000.0, nLog2Seconds)));
}

std::int32_t CCameraControl::SetExposure(std::int32_t nLog2Seconds)
{
    // A camera without an automatic mode is manual already.
    VideoControlRange autoRange;
    // Manual mode has to be set first, because an exposure time has no hold while the camera
    // chooses its own. If that fails, the exposure is left alone.
    if (m_Controls.QueryRange(V4L2_CID_EXPOSURE_AUTO, autoRange) == 0)
        if (std::int32_t r = m_Controls.Set(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL); r < 0)
            return r;
    std::int32_t nUnits = ExposureUnits(nLog2Seconds);
    // A range whose maximum is below its minimum says nothing and is not applied. With a range of
    // 3..2047, -13 gives 1 unit, which is raised to 3.
    if (m_Range.nMax >= m_Range.nMin)
        nUnits = std::min(std::max(nUnits, m_Range.nMin), m_Range.nMax);
    return m_Controls.Set(V4L2_CID_EXPOSURE_ABSOLUTE, nUnits);
}

// ---- the proc amp ------------------------------------------------------

std::uint32_t CVideoProcAmp::ControlId(Property property)
{
    switch (property)
    {
    case Brightness:
        return V4L2_CID_BRIGHTNESS;
    case Contrast:
        return V4L2_CID_CONTRAST;
    case Hue:
        return V4L2_CID_HUE;
    case Saturation:
        return V4L2_CID_SATURATION;
    case Sharpness:
        return V4L2_CID_SHARPNESS;
    }
    // Reached for a number that is none of the enumerators.
    return 0;
}

std::unique_ptr<CVideoProcAmp> CVideoProcAmp::Find(IVideoControls& controls)
{
    // One of the properties is enough, so GetRange and Set may still fail for another that the
    // camera lacks.
    for (Property p : {Brightness, Contrast, Hue, Saturation, Sharpness})
    {
        VideoControlRange range;
        if (controls.QueryRange(ControlId(p), range) == 0)
            return std::unique_ptr<CVideoProcAmp>(new CVideoProcAmp(controls));
    }
    return nullptr;
}

std::int32_t CVideoProcAmp::GetRange(Property property, VideoControlRange& range)
{
    return m_Controls.QueryRange(ControlId(property), range);
}

std::int32_t CVideoProcAmp::Set(Property property, std::int32_t nValue)
{
    return m_Controls.Set(ControlId(property), nValue);
}

} // namespace kvr_capture
