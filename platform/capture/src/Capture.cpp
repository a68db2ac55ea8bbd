/*
 * Starts GStreamer, finds the video sources and reduces their caps to a plain list of formats from
 * which one can be chosen. EnumerateVideoDevices asks the process-wide monitor for its devices,
 * has FormatsOfCaps expand their caps and keeps a reference to each GstDevice, from which the
 * graph later makes its source element. ChooseFormat ranks such a list through RouteOf. Removals
 * travel another way: the monitor's bus handler raises an atomic counter, and each CDeviceMonitor
 * compares it with the count it last saw.
 */
#include "CaptureInternal.h"

#include <atomic>
#include <mutex>

namespace kvr_capture
{

bool InitCapture(std::string* pstrError)
{
    static std::once_flag once;
    static bool bOk = false;
    static std::string strReason;
    // The outcome of the first call is kept for the life of the process: a failed start is not
    // tried again, and later callers get the same reason. Concurrent first callers wait here until
    // the start is done.
    std::call_once(once,
                   []
                   {
                       GError* pError = nullptr;
                       bOk = gst_init_check(nullptr, nullptr, &pError) != FALSE;
                       if (!bOk)
                           strReason = pError != nullptr ? pError->message : "GStreamer did not start";
                       if (pError != nullptr)
                           g_error_free(pError);
                       // Registering needs a started library, and it has to come before the
                       // monitor exists; Shared keeps that order by calling InitCapture first.
                       if (bOk)
                           RegisterSimulatedProvider();
                   });
    if (!bOk && pstrError != nullptr)
        *pstrError = strReason;
    return bOk;
}

// Exact, case-sensitive match. SampleFactory::Make applies the same list to what arrives, so the
// formats Build asks of the converter and the decoder must stay within it, or their samples end as
// SampleBadCaps.
bool ReadsAsItComes(const std::string& strFormat)
{
    static const char* const kFormats[] = {"GRAY8", "YUY2", "UYVY", "YVYU", "VYUY", "I420", "YV12", "NV12",
                                           "NV21",  "Y42B", "Y444", "Y41B", "NV16", "NV61", "NV24", "AYUV",
                                           "RGB",   "BGR",  "RGBx", "BGRx", "xRGB", "xBGR", "RGBA", "BGRA",
                                           "ARGB",  "ABGR"};
    for (const char* f : kFormats)
        if (strFormat == f)
            return true;
    return false;
}

FormatRoute RouteOf(const CaptureFormat& format)
{
    if (format.nWidth <= 0 || format.nHeight <= 0)
        return FormatRoute::None;
    if (format.strMedia == "video/x-raw")
    {
        if (ReadsAsItComes(format.strFormat))
            return FormatRoute::Direct;
        // A raw name outside the list, such as P010_10LE, takes the converter; raw caps without a
        // name cannot be pinned to one layout and are passed over.
        return format.strFormat.empty() ? FormatRoute::None : FormatRoute::Convert;
    }
    if (format.strMedia == "image/jpeg")
        return FormatRoute::Decode;
    return FormatRoute::None;
}

int ChooseFormat(const std::vector<CaptureFormat>& formats)
{
    int nBest = -1;
    std::int64_t nBestArea = 0;
    int nBestRoute = 0;
    for (std::size_t i = 0; i < formats.size(); ++i)
    {
        const FormatRoute route = RouteOf(formats[i]);
        if (route == FormatRoute::None)
            continue;
        const std::int64_t nArea = std::int64_t(formats[i].nWidth) * formats[i].nHeight;
        const int nRoute = static_cast<int>(route);
        // Strict comparisons keep the earlier entry on a full tie, and the route test relies on
        // the order of FormatRoute's values. With GRAY8 640x480, JPEG 1920x1080 and YUY2 1920x1080
        // the choice moves from 0 to 1 by area, then to 2 because Direct (0) beats Decode (2) at
        // equal area.
        if (nBest < 0 || nArea > nBestArea || (nArea == nBestArea && nRoute < nBestRoute))
        {
            nBest = int(i);
            nBestArea = nArea;
            nBestRoute = nRoute;
        }
    }
    return nBest;
}

namespace
{
// A fixed value, or the top of a range.
bool LargestInt(const GstStructure* s, const char* szField, std::int32_t& nValue)
{
    const GValue* v = gst_structure_get_value(s, szField);
    if (v == nullptr)
        return false;
    if (G_VALUE_HOLDS_INT(v))
        nValue = g_value_get_int(v);
    else if (GST_VALUE_HOLDS_INT_RANGE(v))
        nValue = gst_value_get_int_range_max(v);
    else if (GST_VALUE_HOLDS_LIST(v) && gst_value_list_get_size(v) > 0)
    {
        // List entries that are not plain integers are skipped: { 640, 1280 } gives 1280, and a
        // list with no positive integer leaves 0, which the final test refuses.
        nValue = 0;
        for (guint i = 0; i < gst_value_list_get_size(v); ++i)
        {
            const GValue* e = gst_value_list_get_value(v, i);
            if (G_VALUE_HOLDS_INT(e) && g_value_get_int(e) > nValue)
                nValue = g_value_get_int(e);
        }
    }
    else
        return false;
    return nValue > 0;
}
} // namespace

// One caps structure can give several entries: raw video at 640x480 with format { GRAY8, YUY2 }
// becomes two, in the list's order. Structures without a usable width and height are dropped, and
// null or ANY caps give an empty list, since they name no size.
std::vector<CaptureFormat> FormatsOfCaps(const GstCaps* caps)
{
    std::vector<CaptureFormat> formats;
    if (caps == nullptr || gst_caps_is_any(caps))
        return formats;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i)
    {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        CaptureFormat f;
        f.strMedia = gst_structure_get_name(s);
        if (!LargestInt(s, "width", f.nWidth) || !LargestInt(s, "height", f.nHeight))
            continue;
        if (f.strMedia != "video/x-raw")
        {
            formats.push_back(f);
            continue;
        }
        const GValue* v = gst_structure_get_value(s, "format");
        if (v != nullptr && G_VALUE_HOLDS_STRING(v))
        {
            f.strFormat = g_value_get_string(v);
            formats.push_back(f);
        }
        else if (v != nullptr && GST_VALUE_HOLDS_LIST(v))
            for (guint k = 0; k < gst_value_list_get_size(v); ++k)
            {
                const GValue* e = gst_value_list_get_value(v, k);
                if (G_VALUE_HOLDS_STRING(e))
                {
                    f.strFormat = g_value_get_string(e);
                    formats.push_back(f);
                }
            }
    }
    return formats;
}

CCaptureDevice::Impl::~Impl()
{
    if (pDevice != nullptr)
        gst_object_unref(pDevice);
}

// Copies share one Impl, so the GstDevice reference is released once, with the last copy.
CCaptureDevice::CCaptureDevice() : m_pImpl(std::make_shared<Impl>()) {}
CCaptureDevice::~CCaptureDevice() = default;
CCaptureDevice::CCaptureDevice(const CCaptureDevice&) = default;
CCaptureDevice& CCaptureDevice::operator=(const CCaptureDevice&) = default;

const std::string& CCaptureDevice::DisplayName() const
{
    return m_pImpl->strDisplayName;
}
const std::vector<CaptureFormat>& CCaptureDevice::Formats() const
{
    return m_pImpl->formats;
}
const std::string& CCaptureDevice::DevicePath() const
{
    return m_pImpl->strPath;
}

namespace
{
// One monitor for the process: a second monitor on the same providers stops
// the first from hearing of removals once it goes away, so enumeration and
// the removal watch share this one, started at first use and kept.
struct SharedMonitor
{
    GstDeviceMonitor* pMonitor = nullptr;
    bool bStarted = false;
    std::atomic<std::uint64_t> nRemovals{0};

    static GstBusSyncReply OnMessage(GstBus*, GstMessage* pMessage, gpointer pData)
    {
        // Runs on whichever thread posts the message, hence the atomic count.
        if (GST_MESSAGE_TYPE(pMessage) == GST_MESSAGE_DEVICE_REMOVED)
            ++static_cast<SharedMonitor*>(pData)->nRemovals;
        return GST_BUS_DROP;
    }
};

SharedMonitor* Shared()
{
    static SharedMonitor* pShared = nullptr;
    static std::once_flag once;
    if (!InitCapture())
        return nullptr;
    std::call_once(once,
                   []
                   {
                       pShared = new SharedMonitor;
                       pShared->pMonitor = gst_device_monitor_new();
                       gst_device_monitor_add_filter(pShared->pMonitor, "Video/Source", nullptr);
                       GstBus* pBus = gst_device_monitor_get_bus(pShared->pMonitor);
                       // Installed before the start, so that no removal can be posted before the
                       // counter listens.
                       gst_bus_set_sync_handler(pBus, &SharedMonitor::OnMessage, pShared, nullptr);
                       gst_object_unref(pBus);
                       pShared->bStarted = gst_device_monitor_start(pShared->pMonitor) != FALSE;
                   });
    return pShared;
}

std::string PathOf(GstDevice* pDevice)
{
    std::string strPath;
    if (GstStructure* props = gst_device_get_properties(pDevice))
    {
        for (const char* szField : {"device.path", "api.v4l2.path"})
            if (const gchar* sz = gst_structure_get_string(props, szField); sz != nullptr && strPath.empty())
                strPath = sz;
        gst_structure_free(props);
    }
    return strPath;
}
} // namespace

std::vector<CCaptureDevice> EnumerateVideoDevices()
{
    std::vector<CCaptureDevice> devices;
    SharedMonitor* pShared = Shared();
    if (pShared == nullptr)
        return devices;
    GList* pList = gst_device_monitor_get_devices(pShared->pMonitor);
    for (GList* p = pList; p != nullptr; p = p->next)
    {
        GstDevice* pDevice = GST_DEVICE(p->data);
        CCaptureDevice device;
        // The list's own references go with g_list_free_full below; this one keeps the device for
        // as long as a copy of the CCaptureDevice exists.
        device.m_pImpl->pDevice = GST_DEVICE(gst_object_ref(pDevice));
        gchar* szName = gst_device_get_display_name(pDevice);
        device.m_pImpl->strDisplayName = szName != nullptr ? szName : "";
        g_free(szName);
        GstCaps* caps = gst_device_get_caps(pDevice);
        device.m_pImpl->formats = FormatsOfCaps(caps);
        if (caps != nullptr)
            gst_caps_unref(caps);
        device.m_pImpl->strPath = PathOf(pDevice);
        devices.push_back(std::move(device));
    }
    g_list_free_full(pList, gst_object_unref);
    return devices;
}

struct CDeviceMonitor::Impl
{
    SharedMonitor* pShared = nullptr;
    std::uint64_t nSeen = 0;
};

CDeviceMonitor::CDeviceMonitor() : m_pImpl(std::make_unique<Impl>())
{
    m_pImpl->pShared = Shared();
    if (m_pImpl->pShared != nullptr)
        m_pImpl->nSeen = m_pImpl->pShared->nRemovals.load();
}

CDeviceMonitor::~CDeviceMonitor() = default;

bool CDeviceMonitor::Started() const
{
    return m_pImpl->pShared != nullptr && m_pImpl->pShared->bStarted;
}

// Each monitor has its own nSeen, so one taking a removal does not hide it from another. If the
// shared count went from 3 to 5, the next call returns true and stores 5; the call after it
// returns false.
bool CDeviceMonitor::TakeRemoval()
{
    if (m_pImpl->pShared == nullptr)
        return false;
    const std::uint64_t n = m_pImpl->pShared->nRemovals.load();
    const bool bRemoved = n != m_pImpl->nSeen;
    m_pImpl->nSeen = n;
    return bRemoved;
}

} // namespace kvr_capture
