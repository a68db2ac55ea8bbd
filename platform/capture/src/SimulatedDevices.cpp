// A device provider of our own whose devices are videotestsrc elements, so
// that the monitor, the enumeration and the removal messages are GStreamer's
// own for them too.
#include "CaptureInternal.h"
#include "KVRSimulatedDevices.h"

#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

namespace
{
using kvr_capture::CaptureFormat;

// One parsed entry of a description. For "Cam,GRAY8:64x48,fps=100" strName is "Cam", formats holds
// one GRAY8 format and nFps is 100. NewDevice copies what it needs from here, so an entry can be
// erased while devices made from it are still in use.
struct SimulatedDevice
{
    std::string strName;
    std::vector<CaptureFormat> formats;
    std::string strPattern = "smpte";
    // One rate for the whole device: NewDevice puts it into the caps of each format.
    int nFps = 30;
    // Set by an MJPG format. It makes the element end in an encoder, which is why one device
    // cannot offer MJPG beside raw formats.
    bool bJpeg = false;
    bool bStall = false; // the element never delivers a frame
    std::string strUnplugFile; // the device is unplugged once this file exists
    std::string strControlsFile; // where its picture controls are kept, if it has any
};

// Guards the three lists below. It is not recursive, so a helper that runs under it must not lock
// it again, and PullCable lets go of it while it waits for a file to vanish.
std::mutex g_mutex;
std::vector<SimulatedDevice> g_devices;
// Providers between Start and Stop, held without a reference: Stop has to take the pointer out
// before the provider goes away.
std::vector<GstDeviceProvider*> g_started;
// Elements made for a device, so that unplugging it ends their streams as a
// driver's read error ends a real camera's.
struct MadeElement
{
    // The device's display name. EndStreams finds an element by this name and not by its device
    // object, since NewDevice makes a new object on each call.
    std::string strName;
    // On the heap because GLib remembers the address of a GWeakRef, while a vector moves its
    // entries when it grows or erases. The entry owns it; EndStreams clears and frees it.
    GWeakRef* pRef;
};
std::vector<MadeElement> g_made;

// Strips spaces and tabs at both ends and keeps inner ones, so " Also Good " becomes "Also Good".
// Blank text gives an empty string.
std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Keeps empty parts and returns at least one, even for empty text, so ParseOne may read fields[0]
// unchecked. "a,,b" gives "a", "" and "b".
std::vector<std::string> Split(const std::string& s, char c)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = s.find(c, start);
        parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// Takes plain decimal digits from 1 to nMax; a sign, a blank or 0 is refused. At most 9 digits
// pass, and 999999999 still fits an int, so std::stoi cannot throw here. n may have been written
// even when the result is false.
bool ParseInt(const std::string& s, int nMax, int& n)
{
    if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    n = std::stoi(s);
    return n > 0 && n <= nMax;
}

// Asks videotestsrc itself: a throwaway element is made and the name looked up among the nicks of
// its "pattern" enum. GStreamer must be initialised by then, and without the element every name
// counts as unknown.
bool PatternKnown(const std::string& strPattern)
{
    GstElement* pSrc = gst_element_factory_make("videotestsrc", nullptr);
    if (pSrc == nullptr)
        return false;
    bool bKnown = false;
    if (GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(pSrc), "pattern"))
        if (G_IS_PARAM_SPEC_ENUM(spec))
            bKnown = g_enum_get_value_by_nick(G_PARAM_SPEC_ENUM(spec)->enum_class, strPattern.c_str()) != nullptr;
    // A new element carries a floating reference; sinking it first turns it into an owned one,
    // which the unref then releases.
    gst_object_unref(gst_object_ref_sink(pSrc));
    return bKnown;
}

// The first field is the name and the others come in any order. A field that matches no option is
// read as a format, so a misspelt option or an empty field is reported as a bad format. On false,
// d is partly filled and must be dropped.
bool ParseOne(const std::string& strText, SimulatedDevice& d, std::string& strError)
{
    const std::vector<std::string> fields = Split(strText, ',');
    d.strName = Trim(fields[0]);
    // The comma operator stores the message first and then returns false; the other refusals below
    // use the same form.
    if (d.strName.empty())
        return strError = "a simulated device needs a name: \"" + strText + "\"", false;
    bool bRaw = false;
    for (std::size_t i = 1; i < fields.size(); ++i)
    {
        const std::string f = Trim(fields[i]);
        if (f.rfind("pattern=", 0) == 0)
        {
            d.strPattern = f.substr(8);
            if (!PatternKnown(d.strPattern))
                return strError = "unknown test pattern \"" + d.strPattern + "\"", false;
            continue;
        }
        if (f == "fault=stall")
        {
            d.bStall = true;
            continue;
        }
        // The prefix has 7 characters, so a bare "unplug=" fails this test, falls through to the
        // format reading and is refused there. The path cannot hold a comma or a semicolon, as the
        // text was already split at those.
        if (f.rfind("unplug=", 0) == 0 && f.size() > 7)
        {
            d.strUnplugFile = f.substr(7);
            continue;
        }
        if (f.rfind("controls=", 0) == 0 && f.size() > 9)
        {
            d.strControlsFile = f.substr(9);
            continue;
        }
        if (f.rfind("fps=", 0) == 0)
        {
            if (!ParseInt(f.substr(4), 100000, d.nFps))
                return strError = "frame rate \"" + f.substr(4) + "\" is not 1 to 100000", false;
            continue;
        }
        const std::size_t colon = f.find(':');
        // The search starts at the colon so that an x in the format's own name is passed over: in
        // "BGRx:64x48" the colon is at 4 and the x found is at 7, which leaves "64" and "48".
        const std::size_t x = f.find('x', colon == std::string::npos ? 0 : colon);
        CaptureFormat format;
        if (colon == std::string::npos || x == std::string::npos ||
            !ParseInt(f.substr(colon + 1, x - colon - 1), 16384, format.nWidth) ||
            !ParseInt(f.substr(x + 1), 16384, format.nHeight))
            return strError = "\"" + f + "\" is not <format>:<width>x<height>", false;
        const std::string strFormat = f.substr(0, colon);
        if (strFormat == "MJPG")
        {
            format.strMedia = "image/jpeg";
            d.bJpeg = true;
        }
        else
        {
            if (gst_video_format_from_string(strFormat.c_str()) == GST_VIDEO_FORMAT_UNKNOWN)
                return strError = "unknown video format \"" + strFormat + "\"", false;
            format.strMedia = "video/x-raw";
            format.strFormat = strFormat;
            bRaw = true;
        }
        d.formats.push_back(format);
    }
    if (d.formats.empty())
        return strError = "simulated device \"" + d.strName + "\" offers no format", false;
    // Checked after the loop, so the order in which the formats were written does not matter.
    if (bRaw && d.bJpeg)
        return strError = "simulated device \"" + d.strName + "\" mixes MJPG with raw formats", false;
    return true;
}
} // namespace

// ---- the GObject types ---------------------------------------------------

extern "C" {

// The device object GStreamer hands around. The parent has to be the first member, because GObject
// casts the same pointer between the two types. Both strings belong to the object and are freed in
// its finalize.
struct KvrSimDevice
{
    GstDevice parent;
    gchar* pattern;
    gint fps;
    gboolean jpeg;
    gboolean stall;
    // Null for a device that has no unplug file; CreateSimulatedElement then installs no probe.
    gchar* unplugFile;
};
struct KvrSimDeviceClass
{
    GstDeviceClass parent_class;
};

struct KvrSimProvider
{
    GstDeviceProvider parent;
};
struct KvrSimProviderClass
{
    GstDeviceProviderClass parent_class;
};

// Besides the get_type functions, these macros declare the init and class_init functions defined
// further down and the parent class pointer that finalize chains to.
G_DEFINE_TYPE(KvrSimDevice, kvr_sim_device, GST_TYPE_DEVICE)
G_DEFINE_TYPE(KvrSimProvider, kvr_sim_provider, GST_TYPE_DEVICE_PROVIDER)

} // extern "C"

namespace
{
void PullCable(const std::string& strName);

// Builds a bin of test source, rate filter and valve, followed for a JPEG camera by converter,
// range filter and encoder, with the last source pad ghosted as "src". The filter fixes the rate,
// and RGB for JPEG; frame size is left to negotiation with what is linked behind the bin. Returns
// null if an element is lacking.
GstElement* CreateSimulatedElement(GstDevice* pDevice, const gchar* szName)
{
    auto* self = reinterpret_cast<KvrSimDevice*>(pDevice);
    GstElement* pBin = gst_bin_new(szName);
    GstElement* pSrc = gst_element_factory_make("videotestsrc", "Pattern");
    GstElement* pRate = gst_element_factory_make("capsfilter", "Rate");
    GstElement* pValve = gst_element_factory_make("valve", "Valve");
    GstElement* pEncode = self->jpeg ? gst_element_factory_make("jpegenc", "Encode") : nullptr;
    // A JPEG camera encodes full-range YUV (JFIF); the test source's is limited.
    GstElement* pFull = self->jpeg ? gst_element_factory_make("videoconvert", "FullRange") : nullptr;
    GstElement* pFullCaps = self->jpeg ? gst_element_factory_make("capsfilter", "FullRangeFormat") : nullptr;
    if (pBin == nullptr || pSrc == nullptr || pRate == nullptr || pValve == nullptr ||
        (self->jpeg && (pEncode == nullptr || pFull == nullptr || pFullCaps == nullptr)))
    {
        // Nothing has been added to the bin yet, so each element that was made has to be released
        // by itself.
        for (GstElement* e : {pBin, pSrc, pRate, pValve, pEncode, pFull, pFullCaps})
            if (e != nullptr)
                gst_object_unref(gst_object_ref_sink(e));
        return nullptr;
    }
    // A live source is paced by the clock, as a camera is, and does not run as fast as its reader.
    g_object_set(pSrc, "is-live", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(pSrc), "pattern", self->pattern);
    GstCaps* rate = gst_caps_new_simple("video/x-raw", "framerate", GST_TYPE_FRACTION, self->fps, 1, nullptr);
    // The test source draws limited-range YUV whatever its caps say, and the
    // converter keeps a YUV range: the JPEG camera's source draws RGB, which
    // its converter makes full-range YUV.
    if (self->jpeg)
        gst_caps_set_simple(rate, "format", G_TYPE_STRING, "RGB", nullptr);
    g_object_set(pRate, "caps", rate, nullptr);
    gst_caps_unref(rate);
    // A closed valve discards each buffer, so a stalling device starts but delivers nothing.
    // EndStreams closes the same valve, which it finds by the name "Valve".
    g_object_set(pValve, "drop", self->stall, nullptr);
    // The bin takes over the floating references, so from here on releasing the bin releases these
    // elements too.
    gst_bin_add_many(GST_BIN(pBin), pSrc, pRate, pValve, nullptr);
    gst_element_link_many(pSrc, pRate, pValve, nullptr);
    GstElement* pLast = pValve;
    if (pEncode != nullptr)
    {
        GstCaps* full = gst_caps_from_string("video/x-raw, format=(string)I420, colorimetry=(string)1:4:0:0");
        g_object_set(pFullCaps, "caps", full, nullptr);
        gst_caps_unref(full);
        gst_bin_add_many(GST_BIN(pBin), pFull, pFullCaps, pEncode, nullptr);
        gst_element_link_many(pValve, pFull, pFullCaps, pEncode, nullptr);
        pLast = pEncode;
    }
    GstPad* pPad = gst_element_get_static_pad(pLast, "src");
    if (self->unplugFile != nullptr)
    {
        // The cable is pulled when the file appears: the device goes away
        // as a real one does, on a thread of its own (not the stream's),
        // and comes back when the file is gone.
        struct Unplug
        {
            // Copies of the strings, since the probe may outlive the device object they came from.
            // The probe's destroy function deletes the whole struct.
            std::string strFile, strName;
            std::atomic<bool> bDone{false};
        };
        gchar* szDisplay = gst_device_get_display_name(pDevice);
        auto* pUnplug = new Unplug{self->unplugFile, szDisplay != nullptr ? szDisplay : ""};
        g_free(szDisplay);
        gst_pad_add_probe(
            pPad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer p) -> GstPadProbeReturn
            {
                auto* u = static_cast<Unplug*>(p);
                std::error_code ec;
                // Runs for each buffer. The plain read of bDone comes first, so the file system is
                // left alone after the pull, and the exchange lets one caller alone start the
                // thread. The error_code form of exists does not throw into the streaming thread,
                // and the name is copied because the struct can go away with the pad.
                if (!u->bDone && std::filesystem::exists(u->strFile, ec) && !u->bDone.exchange(true))
                    std::thread([name = u->strName] { PullCable(name); }).detach();
                return GST_PAD_PROBE_OK;
            },
            pUnplug, [](gpointer p) { delete static_cast<Unplug*>(p); });
    }
    gst_element_add_pad(pBin, gst_ghost_pad_new("src", pPad));
    gst_object_unref(pPad);

    gchar* szDevice = gst_device_get_display_name(pDevice);
    MadeElement made{szDevice != nullptr ? szDevice : "", g_new0(GWeakRef, 1)};
    g_free(szDevice);
    // A weak reference lets the bin die with its pipeline; a strong one in g_made would keep it
    // alive until the device was unplugged.
    g_weak_ref_init(made.pRef, pBin);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_made.push_back(std::move(made));
    return pBin;
}

// Makes a fresh device object on each call, with one caps structure per format. The reference it
// returns is floating, and gst_device_provider_device_add takes it over.
GstDevice* NewDevice(const SimulatedDevice& d)
{
    GstCaps* caps = gst_caps_new_empty();
    for (const CaptureFormat& f : d.formats)
    {
        GstStructure* s = gst_structure_new(f.strMedia.c_str(), "width", G_TYPE_INT, f.nWidth, "height", G_TYPE_INT,
                                            f.nHeight, "framerate", GST_TYPE_FRACTION, d.nFps, 1, nullptr);
        // JPEG has no pixel format, so its structure goes without the field.
        if (!f.strFormat.empty())
            gst_structure_set(s, "format", G_TYPE_STRING, f.strFormat.c_str(), nullptr);
        gst_caps_append_structure(caps, s);
    }
    GstStructure* props = gst_structure_new("simulated-properties", "device.api", G_TYPE_STRING, "simulated", nullptr);
    auto* pDevice = static_cast<KvrSimDevice*>(g_object_new(kvr_sim_device_get_type(), "display-name",
                                                            d.strName.c_str(), "caps", caps, "device-class",
                                                            "Video/Source", "properties", props, nullptr));
    gst_caps_unref(caps);
    gst_structure_free(props);
    pDevice->pattern = g_strdup(d.strPattern.c_str());
    pDevice->fps = d.nFps;
    pDevice->jpeg = d.bJpeg;
    pDevice->stall = d.bStall;
    pDevice->unplugFile = d.strUnplugFile.empty() ? nullptr : g_strdup(d.strUnplugFile.c_str());
    return GST_DEVICE(pDevice);
}

// Answers a one-time listing without starting the provider. Appending keeps the order in which the
// devices were added.
GList* Probe(GstDeviceProvider*)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    GList* pList = nullptr;
    for (const SimulatedDevice& d : g_devices)
        pList = g_list_append(pList, NewDevice(d));
    return pList;
}

// Announces the devices known now and records the provider for later changes, under one lock, so
// that a device added at the same moment is neither missed nor announced twice.
gboolean Start(GstDeviceProvider* pProvider)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const SimulatedDevice& d : g_devices)
        gst_device_provider_device_add(pProvider, NewDevice(d));
    g_started.push_back(pProvider);
    return TRUE;
}

void Stop(GstDeviceProvider* pProvider)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_started.erase(std::remove(g_started.begin(), g_started.end(), pProvider), g_started.end());
}

// Under g_mutex.
void EndStreams(const std::string& strName)
{
    // One pass does two jobs: it ends the streams of the named device, and it drops entries whose
    // bin is already gone, whatever their name.
    for (auto it = g_made.begin(); it != g_made.end();)
    {
        // Gives a strong reference or null, so the bin cannot vanish while it is worked on; it is
        // released below.
        GstElement* pBin = GST_ELEMENT(g_weak_ref_get(it->pRef));
        const bool bGone = pBin == nullptr;
        if (pBin != nullptr && it->strName == strName)
        {
            // The valve is closed before the error is posted, so buffers that reach it after the
            // error are dropped.
            if (GstElement* pValve = gst_bin_get_by_name(GST_BIN(pBin), "Valve"))
            {
                g_object_set(pValve, "drop", TRUE, nullptr);
                gst_object_unref(pValve);
            }
            GError* pError = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND,
                                                 "The simulated device was unplugged.");
            gst_element_post_message(pBin, gst_message_new_error(GST_OBJECT(pBin), pError, nullptr));
            g_error_free(pError);
        }
        if (pBin != nullptr)
            gst_object_unref(pBin);
        // A matching entry goes too, even though its bin may live on in a pipeline: its stream has
        // ended and gets the error once.
        if (bGone || it->strName == strName)
        {
            g_weak_ref_clear(it->pRef);
            g_free(it->pRef);
            it = g_made.erase(it);
        }
        else
            ++it;
    }
}

// Under g_mutex.
void RemoveFromStarted(const std::string& strName)
{
    // Streams end before the providers report the removal, so whoever reacts to the removal finds
    // the error already posted.
    EndStreams(strName);
    for (GstDeviceProvider* pProvider : g_started)
    {
        // The list is a copy with its own references, so taking a device out of the provider does
        // not disturb the walk.
        GList* pList = gst_device_provider_get_devices(pProvider);
        for (GList* p = pList; p != nullptr; p = p->next)
        {
            gchar* szName = gst_device_get_display_name(GST_DEVICE(p->data));
            const bool bSame = szName != nullptr && strName == szName;
            g_free(szName);
            if (bSame)
            {
                gst_device_provider_device_remove(pProvider, GST_DEVICE(p->data));
                break;
            }
        }
        g_list_free_full(pList, gst_object_unref);
    }
}

// Unplugged until the unplug file is gone, then plugged in again as a camera
// that lost power: its controls are back at their defaults.
void PullCable(const std::string& strName)
{
    SimulatedDevice d;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = std::find_if(g_devices.begin(), g_devices.end(),
                               [&](const SimulatedDevice& k) { return k.strName == strName; });
        // The device may have been removed by a call between the probe's check and this lock; then
        // there is nothing to bring back.
        if (it == g_devices.end())
            return;
        // The copy is what gets plugged in again, so it has to be taken before the erase.
        d = *it;
        g_devices.erase(it);
        RemoveFromStarted(strName);
    }
    std::error_code ec;
    // Polled with the mutex free, so the other devices can be listed, opened and removed
    // meanwhile.
    while (std::filesystem::exists(d.strUnplugFile, ec))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Removed before the device is announced again, so that controls opened on it find no file and
    // start from their defaults.
    if (!d.strControlsFile.empty())
        std::filesystem::remove(d.strControlsFile, ec);
    std::lock_guard<std::mutex> lock(g_mutex);
    for (GstDeviceProvider* pProvider : g_started)
        gst_device_provider_device_add(pProvider, NewDevice(d));
    // Comes after the loop because the move empties d. The device is now last in the list,
    // whatever its place was before.
    g_devices.push_back(std::move(d));
}
} // namespace

extern "C" {

// g_free accepts null, so a device without an unplug file needs no test. The parent's finalize
// comes last because it tears down the object itself.
static void kvr_sim_device_finalize(GObject* pObject)
{
    g_free(reinterpret_cast<KvrSimDevice*>(pObject)->pattern);
    g_free(reinterpret_cast<KvrSimDevice*>(pObject)->unplugFile);
    G_OBJECT_CLASS(kvr_sim_device_parent_class)->finalize(pObject);
}

static void kvr_sim_device_class_init(KvrSimDeviceClass* klass)
{
    GST_DEVICE_CLASS(klass)->create_element = CreateSimulatedElement;
    G_OBJECT_CLASS(klass)->finalize = kvr_sim_device_finalize;
}

// unplugFile needs no line, as GObject zeroes a new instance. NewDevice overwrites these values
// right after construction.
static void kvr_sim_device_init(KvrSimDevice* self)
{
    self->pattern = nullptr;
    self->fps = 30;
    self->jpeg = FALSE;
    self->stall = FALSE;
}

static void kvr_sim_provider_class_init(KvrSimProviderClass* klass)
{
    GstDeviceProviderClass* dp = GST_DEVICE_PROVIDER_CLASS(klass);
    dp->probe = Probe;
    dp->start = Start;
    dp->stop = Stop;
    gst_device_provider_class_set_static_metadata(dp, "Simulated video sources", "Source/Video",
                                                  "Test patterns presented as capture devices", "Quarnex");
}

static void kvr_sim_provider_init(KvrSimProvider*) {}

} // extern "C"

namespace kvr_capture
{

// The null plugin registers the provider for this process alone.
void RegisterSimulatedProvider()
{
    gst_device_provider_register(nullptr, "kvrsimulatedsrc", GST_RANK_PRIMARY, kvr_sim_provider_get_type());
}

// Adds the entries of a description separated by semicolons. False does not mean that nothing was
// added: "A,GRAY8:64x48;B" offers A and refuses B, which has no format. The text at pstrError is
// written on failure alone.
bool AddSimulatedDevices(const std::string& strDescription, std::string* pstrError)
{
    std::string strError;
    // Has to come first, since parsing creates a GStreamer element to check a pattern and looks up
    // video formats.
    if (!InitCapture(&strError))
    {
        if (pstrError != nullptr)
            *pstrError = strError;
        return false;
    }
    // A bad entry is refused alone, by name: the others are still offered.
    std::vector<SimulatedDevice> parsed;
    std::string strRefused;
    for (const std::string& strOne : Split(strDescription, ';'))
    {
        // A trailing or doubled semicolon leaves a blank part, which is not an error.
        if (Trim(strOne).empty())
            continue;
        SimulatedDevice d;
        std::string strWhy;
        if (!ParseOne(strOne, d, strWhy))
        {
            strRefused += (strRefused.empty() ? "" : "; ") + std::string("\"") + Trim(strOne) + "\" refused: " + strWhy;
            continue;
        }
        parsed.push_back(std::move(d));
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    for (SimulatedDevice& d : parsed)
    {
        // Providers already running are told here; one started later reads the device from
        // g_devices. The move into the list has to follow, as NewDevice still reads d.
        for (GstDeviceProvider* pProvider : g_started)
            gst_device_provider_device_add(pProvider, NewDevice(d));
        g_devices.push_back(std::move(d));
    }
    if (!strRefused.empty() && pstrError != nullptr)
        *pstrError = strRefused;
    return strRefused.empty();
}

// Unplugs for good the first device of that name: its streams get an error and running providers
// report it gone. False if there is no such device at the moment, which includes one whose cable
// is pulled.
bool RemoveSimulatedDevice(const std::string& strDisplayName)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = std::find_if(g_devices.begin(), g_devices.end(),
                           [&](const SimulatedDevice& d) { return d.strName == strDisplayName; });
    if (it == g_devices.end())
        return false;
    g_devices.erase(it);
    RemoveFromStarted(strDisplayName);
    return true;
}

// Empty for an unknown or unplugged device as well as for one without picture controls;
// DefaultControls treats these cases alike, as having no controls.
std::string SimulatedControlsFile(const std::string& strDisplayName)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = std::find_if(g_devices.begin(), g_devices.end(),
                           [&](const SimulatedDevice& d) { return d.strName == strDisplayName; });
    return it != g_devices.end() ? it->strControlsFile : std::string();
}

void ClearSimulatedDevices()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    while (!g_devices.empty())
    {
        // Copied before the pop, which destroys the entry that holds it.
        const std::string strName = g_devices.back().strName;
        g_devices.pop_back();
        RemoveFromStarted(strName);
    }
}

} // namespace kvr_capture
