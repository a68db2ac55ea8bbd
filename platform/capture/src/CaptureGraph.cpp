/*
 * Builds and runs the pipeline from a device to an appsink and turns its newest sample into
 * something ToGrey can read. Build must succeed before Run; it links source, grabber and sink and
 * fixes the caps the samples will carry. While the pipeline runs, OnNewSample swaps each sample
 * into a single slot and raises the serial, and OnBusMessage records the first error; both share
 * one mutex and condition variable with the caller's side. LatestSample takes its own reference
 * from the slot, and SampleFactory::Make maps and checks it, so a CCaptureSample stays valid after
 * the slot moves on.
 */
#include "CaptureInternal.h"
#include "GreyConversion.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace kvr_capture
{

// GRAY8 gives the header followed by 256 colour entries, entry i being the grey (i, i, i); YUY2
// gives the header alone. A size that is not positive, or another format, gives an empty vector,
// which Build tests in place of a code.
std::vector<std::uint8_t> MakeBitmapInfo(const std::string& strFormat, std::int32_t nWidth, std::int32_t nHeight)
{
    std::vector<std::uint8_t> info;
    if (nWidth <= 0 || nHeight <= 0)
        return info;
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = nWidth;
    h.biHeight = -nHeight; // rows top first, as every GStreamer frame
    h.biPlanes = 1;
    std::size_t nColours = 0;
    if (strFormat == "GRAY8")
    {
        h.biBitCount = 8;
        h.biCompression = BI_RGB;
        h.biClrUsed = 256;
        nColours = 256;
    }
    else if (strFormat == "YUY2")
    {
        h.biBitCount = 16;
        h.biCompression = kFourccYUY2;
    }
    else
        return info;
    h.biSizeImage = DibRowBytes(nWidth, h.biBitCount) * std::uint32_t(nHeight);
    info.resize(sizeof(h) + nColours * sizeof(RGBQUAD));
    std::memcpy(info.data(), &h, sizeof(h));
    for (std::size_t i = 0; i < nColours; ++i)
    {
        RGBQUAD q{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
        std::memcpy(info.data() + sizeof(h) + i * sizeof(q), &q, sizeof(q));
    }
    return info;
}

// The source points into the mapped bytes and into the tables beside it, so the mapping has to
// last as long as the object. The buffer is borrowed from the sample, so it is unmapped before the
// sample is let go.
struct CCaptureSample::Impl
{
    GstSample* pSample = nullptr;
    GstBuffer* pBuffer = nullptr;
    GstMapInfo map{};
    bool bMapped = false;
    GreySource source;
    YuvTables tables;
    ~Impl()
    {
        if (bMapped)
            gst_buffer_unmap(pBuffer, &map);
        if (pSample != nullptr)
            gst_sample_unref(pSample);
    }
};

CCaptureSample::~CCaptureSample() = default;

struct CCaptureGraph::Impl
{
    GstElement* pPipeline = nullptr;
    GstElement* pSource = nullptr; // floating until added to the pipeline
    bool bSourceOwned = false;     // a reference of our own while not in the pipeline
    GstElement* pSink = nullptr;
    std::vector<std::uint8_t> header = std::vector<std::uint8_t>(sizeof(BITMAPINFOHEADER));
    bool bRunning = false;

    mutable std::mutex mutex;
    std::condition_variable arrived;
    GstSample* pLatest = nullptr;
    std::uint64_t nSerial = 0;
    std::string strError;
    bool bFailed = false;

    static GstFlowReturn OnNewSample(GstAppSink* pSink, gpointer pData)
    {
        auto* self = static_cast<Impl*>(pData);
        GstSample* pSample = gst_app_sink_pull_sample(pSink);
        if (pSample == nullptr)
            return GST_FLOW_OK;
        GstSample* pOld = nullptr;
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            // The slot takes over the pulled reference, and the serial rises under the same lock,
            // so a reader sees a sample and its number together.
            pOld = self->pLatest;
            self->pLatest = pSample;
            ++self->nSerial;
        }
        self->arrived.notify_all();
        // The old sample is let go outside the lock: its buffer may go back to
        // the device's pool, which takes locks of its own.
        if (pOld != nullptr)
            gst_sample_unref(pOld);
        return GST_FLOW_OK;
    }

    static GstBusSyncReply OnBusMessage(GstBus*, GstMessage* pMessage, gpointer pData)
    {
        if (GST_MESSAGE_TYPE(pMessage) == GST_MESSAGE_ERROR)
        {
            auto* self = static_cast<Impl*>(pData);
            GError* pError = nullptr;
            gchar* szDebug = nullptr;
            gst_message_parse_error(pMessage, &pError, &szDebug);
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                // The first error is kept until Run clears it; those that follow are often just
                // its consequences.
                if (!self->bFailed)
                {
                    self->bFailed = true;
                    self->strError = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(pMessage))) + ": " +
                                     (pError != nullptr ? pError->message : "error");
                }
            }
            self->arrived.notify_all();
            if (pError != nullptr)
                g_error_free(pError);
            g_free(szDebug);
        }
        return GST_BUS_DROP;
    }

    // Stopping comes first: once the NULL state is reached, no streaming thread is left to call
    // back with the raw Impl pointer, so the slot and the mutex can go. The source has a reference
    // of our own besides the pipeline's, and both are released here.
    ~Impl()
    {
        if (pPipeline != nullptr)
        {
            gst_element_set_state(pPipeline, GST_STATE_NULL);
            GstBus* pBus = gst_element_get_bus(pPipeline);
            gst_bus_set_sync_handler(pBus, nullptr, nullptr, nullptr);
            gst_object_unref(pBus);
            gst_object_unref(pPipeline);
        }
        if (bSourceOwned && pSource != nullptr)
            gst_object_unref(pSource);
        if (pLatest != nullptr)
            gst_sample_unref(pLatest);
    }
};

CCaptureGraph::CCaptureGraph() : m_pImpl(std::make_unique<Impl>()) {}
CCaptureGraph::~CCaptureGraph() = default;

const BITMAPINFOHEADER& CCaptureGraph::Header() const
{
    return *reinterpret_cast<const BITMAPINFOHEADER*>(m_pImpl->header.data());
}

void* CCaptureGraph::SourceElement() const
{
    return m_pImpl->pSource;
}

namespace
{
GstElement* Make(const char* szFactory, const char* szName)
{
    return gst_element_factory_make(szFactory, szName);
}

// Caps of the format as the device gives it (no frame rate: the device's own).
GstCaps* DeviceCaps(const CaptureFormat& f)
{
    GstCaps* caps = gst_caps_new_simple(f.strMedia.c_str(), "width", G_TYPE_INT, f.nWidth, "height", G_TYPE_INT,
                                        f.nHeight, nullptr);
    if (!f.strFormat.empty())
        gst_caps_set_simple(caps, "format", G_TYPE_STRING, f.strFormat.c_str(), nullptr);
    return caps;
}

// Returns a reference of its own, which PadRef releases, or null when the element has no pad in
// that direction. A device's element need not call its output "src", hence the search instead of a
// lookup by name.
GstPad* FirstPad(GstElement* pElement, GstPadDirection direction)
{
    GstPad* pFound = nullptr;
    GstIterator* it = direction == GST_PAD_SRC ? gst_element_iterate_src_pads(pElement)
                                                : gst_element_iterate_sink_pads(pElement);
    GValue item = G_VALUE_INIT;
    if (gst_iterator_next(it, &item) == GST_ITERATOR_OK)
        pFound = GST_PAD(g_value_dup_object(&item));
    g_value_unset(&item);
    gst_iterator_free(it);
    return pFound;
}

struct PadRef
{
    GstPad* p = nullptr;
    ~PadRef()
    {
        if (p != nullptr)
            gst_object_unref(p);
    }
};
} // namespace

// Stops at the first step that fails. Elements fresh from the factory are floating: until a bin
// takes one, an error path has to sink and drop it itself, and after that the bin owns it. A
// failure after the pipeline is created leaves pPipeline set, so another attempt needs a new
// CCaptureGraph.
GraphResult CCaptureGraph::Build(const CCaptureDevice& device, int nFormat)
{
    Impl& d = *m_pImpl;
    GraphResult r;
    auto fail = [&r](GraphStep step, std::int32_t nCode, std::string strDetail)
    {
        r.failedStep = step;
        r.nCode = nCode;
        r.strDetail = std::move(strDetail);
        return r;
    };
    if (d.pPipeline != nullptr)
        return fail(GraphStep::CreateGraph, 0, "the graph is built already");
    const std::vector<CaptureFormat>& formats = device.Formats();
    if (nFormat < 0 || std::size_t(nFormat) >= formats.size())
        return fail(GraphStep::SourcePin, 0, "the device offers no format we can read");
    const CaptureFormat& format = formats[std::size_t(nFormat)];
    const FormatRoute route = RouteOf(format);
    if (route == FormatRoute::None)
        return fail(GraphStep::SourcePin, 0, "format " + format.strMedia + " " + format.strFormat + " is not readable");
    // What the sink takes: the device's format as it is, the converter's BGR,
    // or any format of the decoder's that is read as it comes.
    const std::string strOut = route == FormatRoute::Direct    ? format.strFormat
                               : route == FormatRoute::Convert ? std::string("BGR")
                                                               : std::string("{ I420, YV12, Y42B, Y444, Y41B, NV12, GRAY8, RGB, BGR }");

    // The grabber: the device's format fixed, then whatever turns it into the bitmap's.
    GstElement* pGrabber = gst_bin_new("Grabber");
    GstElement* pDeviceCaps = Make("capsfilter", "DeviceFormat");
    GstElement* pDecode = route == FormatRoute::Decode ? Make("jpegdec", "Decode") : nullptr;
    GstElement* pConvert = route != FormatRoute::Direct ? Make("videoconvert", "Convert") : nullptr;
    GstElement* pSink = Make("appsink", "NullRenderer");
    const bool bMade = pGrabber != nullptr && pDeviceCaps != nullptr && pSink != nullptr &&
                       (route != FormatRoute::Decode || pDecode != nullptr) &&
                       (route == FormatRoute::Direct || pConvert != nullptr);
    if (!bMade)
    {
        for (GstElement* e : {pGrabber, pDeviceCaps, pDecode, pConvert, pSink})
            if (e != nullptr)
                gst_object_unref(gst_object_ref_sink(e));
        return fail(GraphStep::CreateGrabber, 0, "an element is missing (GStreamer plugins base and good)");
    }
    // The filter pins the source to the chosen size and format; without it the source could settle
    // on another one that the elements behind it also accept.
    GstCaps* devCaps = DeviceCaps(format);
    g_object_set(pDeviceCaps, "caps", devCaps, nullptr);
    gst_caps_unref(devCaps);
    gst_bin_add_many(GST_BIN(pGrabber), pDeviceCaps, nullptr);
    GstElement* pLast = pDeviceCaps;
    for (GstElement* e : {pDecode, pConvert})
        if (e != nullptr)
        {
            gst_bin_add(GST_BIN(pGrabber), e);
            gst_element_link(pLast, e);
            pLast = e;
        }
    {
        PadRef in{gst_element_get_static_pad(pDeviceCaps, "sink")};
        PadRef out{gst_element_get_static_pad(pLast, "src")};
        gst_element_add_pad(pGrabber, gst_ghost_pad_new("sink", in.p));
        gst_element_add_pad(pGrabber, gst_ghost_pad_new("src", out.p));
    }
    // For a YUY2 device at 1280x720 this reads video/x-raw, format=(string)YUY2, width=(int)1280,
    // height=(int)720. In the decode route the braces make the format a list, so the decoder's
    // output can pass the converter unchanged.
    GstCaps* outCaps = gst_caps_from_string(("video/x-raw, format=(string)" + strOut + ", width=(int)" +
                                             std::to_string(format.nWidth) + ", height=(int)" +
                                             std::to_string(format.nHeight))
                                                .c_str());
    // The newest sample only: nothing queues behind a slow reader.
    g_object_set(pSink, "caps", outCaps, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, "enable-last-sample",
                 FALSE, nullptr);
    const bool bOutCaps = outCaps != nullptr;
    if (outCaps != nullptr)
        gst_caps_unref(outCaps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &Impl::OnNewSample;
    // The sink copies the callbacks but gets the bare address of the Impl, not a counted
    // reference, so the pipeline must be stopped before the Impl goes; the destructor sees to
    // that.
    gst_app_sink_set_callbacks(GST_APP_SINK(pSink), &callbacks, &d, nullptr);

    d.pPipeline = gst_pipeline_new("graph");
    if (d.pPipeline == nullptr)
    {
        gst_object_unref(gst_object_ref_sink(pGrabber));
        gst_object_unref(gst_object_ref_sink(pSink));
        return fail(GraphStep::CreateGraph, 0, "no pipeline");
    }
    gst_object_ref_sink(d.pPipeline);
    GstBus* pBus = gst_element_get_bus(d.pPipeline);
    gst_bus_set_sync_handler(pBus, &Impl::OnBusMessage, &d, nullptr);
    gst_object_unref(pBus);

    GstDevice* pDevice = device.m_pImpl->pDevice;
    d.pSource = pDevice != nullptr ? gst_device_create_element(pDevice, "Source") : nullptr;
    if (d.pSource == nullptr)
    {
        gst_object_unref(gst_object_ref_sink(pGrabber));
        gst_object_unref(gst_object_ref_sink(pSink));
        return fail(GraphStep::AddSource, 0, "the device gives no element");
    }
    // Taken before the bin adds the element: the bin then holds a reference of its own, and the
    // pointer SourceElement hands out stays good for as long as the Impl lives.
    gst_object_ref_sink(d.pSource);
    d.bSourceOwned = true;
    if (!gst_bin_add(GST_BIN(d.pPipeline), d.pSource))
    {
        gst_object_unref(gst_object_ref_sink(pGrabber));
        gst_object_unref(gst_object_ref_sink(pSink));
        return fail(GraphStep::AddSource, 0, "the pipeline refused the source");
    }
    // Source and grabber go into the pipeline before they are linked, because a pad link needs
    // both elements under the same parent.
    if (!gst_bin_add(GST_BIN(d.pPipeline), pGrabber))
    {
        gst_object_unref(gst_object_ref_sink(pSink));
        return fail(GraphStep::AddGrabber, 0, "the pipeline refused the grabber");
    }

    PadRef srcOut{FirstPad(d.pSource, GST_PAD_SRC)};
    if (srcOut.p == nullptr)
    {
        gst_object_unref(gst_object_ref_sink(pSink));
        return fail(GraphStep::SourcePin, 0, "the source has no output");
    }
    {
        // The format list came from the device object, not from this element. With the wanted caps
        // as filter, the query returns what both have in common, so an empty answer shows the
        // mismatch here rather than as a failed link.
        GstCaps* want = DeviceCaps(format);
        GstCaps* can = gst_pad_query_caps(srcOut.p, want);
        const bool bCan = can != nullptr && !gst_caps_is_empty(can);
        if (can != nullptr)
            gst_caps_unref(can);
        gst_caps_unref(want);
        if (!bCan)
        {
            gst_object_unref(gst_object_ref_sink(pSink));
            return fail(GraphStep::SourcePin, 0, "the source cannot give " + format.strMedia + " " + format.strFormat);
        }
    }
    PadRef grabIn{gst_element_get_static_pad(pGrabber, "sink")};
    if (grabIn.p == nullptr)
    {
        gst_object_unref(gst_object_ref_sink(pSink));
        return fail(GraphStep::GrabberInput, 0, "");
    }
    PadRef grabOut{gst_element_get_static_pad(pGrabber, "src")};
    if (grabOut.p == nullptr)
    {
        gst_object_unref(gst_object_ref_sink(pSink));
        return fail(GraphStep::GrabberOutput, 0, "");
    }
    // Link failures are negative values, passed on as nCode; caps with nothing in common, for
    // example, give GST_PAD_LINK_NOFORMAT, which is -4.
    if (GstPadLinkReturn link = gst_pad_link(srcOut.p, grabIn.p); link != GST_PAD_LINK_OK)
    {
        gst_object_unref(gst_object_ref_sink(pSink));
        return fail(GraphStep::Connect, std::int32_t(link), gst_pad_link_get_name(link));
    }
    // From here on the pipeline owns the sink, so the failures below return without dropping it.
    if (!gst_bin_add(GST_BIN(d.pPipeline), pSink))
        return fail(GraphStep::RendererInput, 0, "the pipeline refused the sink");
    d.pSink = pSink;
    PadRef sinkIn{gst_element_get_static_pad(pSink, "sink")};
    if (sinkIn.p == nullptr)
        return fail(GraphStep::RendererInput, 0, "");
    if (GstPadLinkReturn link = gst_pad_link(grabOut.p, sinkIn.p); link != GST_PAD_LINK_OK)
        return fail(GraphStep::ConnectRenderer, std::int32_t(link), gst_pad_link_get_name(link));

    // The frame delivered is grey whatever the device's format.
    std::vector<std::uint8_t> info = MakeBitmapInfo("GRAY8", format.nWidth, format.nHeight);
    if (info.empty() || !bOutCaps)
        return fail(GraphStep::MediaType, 0, "no frame for " + strOut);
    // The colour table is left behind. The header describes the grey frame ToGrey makes, so its
    // bit count is 8 even for a YUY2 or JPEG device.
    d.header.assign(info.begin(), info.begin() + sizeof(BITMAPINFOHEADER));
    return r;
}

// Gives 0 when playing, -1 without a pipeline or when the state change fails, -2 when PLAYING is
// not reached in time, and -3 when it is reached but an error was posted. Running() is true once
// the request is accepted, also after a time-out, until Stop.
std::int32_t CCaptureGraph::Run(int nTimeoutMs)
{
    Impl& d = *m_pImpl;
    if (d.pPipeline == nullptr)
        return -1;
    {
        // Cleared before the state change, not after it: an element may post an error while it
        // starts, and that one must survive until the check at the end.
        std::lock_guard<std::mutex> lock(d.mutex);
        d.bFailed = false;
        d.strError.clear();
    }
    const GstStateChangeReturn ret = gst_element_set_state(d.pPipeline, GST_STATE_PLAYING);
    if (ret == GST_STATE_CHANGE_FAILURE)
        return -1;
    d.bRunning = true;
    GstState state = GST_STATE_VOID_PENDING;
    const GstStateChangeReturn got =
        gst_element_get_state(d.pPipeline, &state, nullptr, GstClockTime(nTimeoutMs) * GST_MSECOND);
    if (got == GST_STATE_CHANGE_FAILURE)
        return -1;
    if (state != GST_STATE_PLAYING)
        return -2;
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.bFailed ? -3 : 0;
}

// The wait is bounded, so a device that does not pause within 200 ms is taken to NULL all the
// same. The serial and the recorded error survive; a later Run continues the count, so serials
// stay unique over restarts of one graph.
void CCaptureGraph::Stop()
{
    Impl& d = *m_pImpl;
    if (d.pPipeline == nullptr)
        return;
    // Paused first, as the device's driver expects streaming to end that way.
    gst_element_set_state(d.pPipeline, GST_STATE_PAUSED);
    gst_element_get_state(d.pPipeline, nullptr, nullptr, 200 * GST_MSECOND);
    gst_element_set_state(d.pPipeline, GST_STATE_NULL);
    d.bRunning = false;
    GstSample* pOld = nullptr;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        // Emptied after the NULL state, when no streaming thread can fill it again. Letting go
        // outside the lock follows the same rule as in OnNewSample.
        pOld = d.pLatest;
        d.pLatest = nullptr;
    }
    if (pOld != nullptr)
        gst_sample_unref(pOld);
}

bool CCaptureGraph::Running() const
{
    return m_pImpl->bRunning;
}

std::uint64_t CCaptureGraph::SampleCount() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->nSerial;
}

std::string CCaptureGraph::Error() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->strError;
}

// An error ends the wait early, and the second test of the serial then decides: asked for a sample
// after 7, a count of 8 gives true even if the pipeline has failed meanwhile, a count of 7 gives
// false. A pipeline that has already failed does not wait at all.
bool CCaptureGraph::WaitForSampleAfter(std::uint64_t nSerial, int nTimeoutMs)
{
    Impl& d = *m_pImpl;
    std::unique_lock<std::mutex> lock(d.mutex);
    return d.arrived.wait_for(lock, std::chrono::milliseconds(nTimeoutMs),
                              [&] { return d.nSerial > nSerial || d.bFailed; }) &&
           d.nSerial > nSerial;
}

std::unique_ptr<CCaptureSample> CCaptureGraph::LatestSample(std::int32_t* pnCode, std::string* pstrReason)
{
    Impl& d = *m_pImpl;
    auto fail = [&](std::int32_t nCode, std::string strReason) -> std::unique_ptr<CCaptureSample>
    {
        if (pnCode != nullptr)
            *pnCode = nCode;
        if (pstrReason != nullptr)
            *pstrReason = std::move(strReason);
        return nullptr;
    };
    GstSample* pSample = nullptr;
    std::uint64_t nSerial = 0;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        // A failed pipeline delivers nothing more: its last sample is old by now.
        if (d.bFailed)
            return fail(SampleFailed, d.strError);
        // With a reference taken under the lock, OnNewSample may replace and release the slot's
        // own without ending this one. Mapping and checking follow outside the lock, so they do
        // not hold up the streaming thread.
        if (d.pLatest != nullptr)
            pSample = gst_sample_ref(d.pLatest);
        nSerial = d.nSerial;
    }
    if (pSample == nullptr)
        return fail(SampleNone, "no sample yet");
    return SampleFactory::Make(pSample, nSerial, pnCode, pstrReason);
}

// Takes over the caller's reference to pSample: once it is in the Impl, each early return releases
// it through the destructor, together with a mapping already made. No pixels are copied here; the
// result records where each component lies in the mapped bytes.
std::unique_ptr<CCaptureSample> SampleFactory::Make(GstSample* pSample, std::uint64_t nSerial, std::int32_t* pnCode,
                                                    std::string* pstrReason)
{
    auto fail = [&](std::int32_t nCode, std::string strReason) -> std::unique_ptr<CCaptureSample>
    {
        if (pnCode != nullptr)
            *pnCode = nCode;
        if (pstrReason != nullptr)
            *pstrReason = std::move(strReason);
        return nullptr;
    };
    std::unique_ptr<CCaptureSample> s(new (std::nothrow) CCaptureSample);
    if (!s)
    {
        gst_sample_unref(pSample);
        return fail(SampleNoMemory, "no memory");
    }
    s->m_pImpl = std::make_unique<CCaptureSample::Impl>();
    s->m_pImpl->pSample = pSample;
    s->m_nSerial = nSerial;

    GstVideoInfo vinfo;
    GstCaps* caps = gst_sample_get_caps(pSample);
    if (caps == nullptr || !gst_video_info_from_caps(&vinfo, caps))
        return fail(SampleBadCaps, "the sample has no video caps");
    const char* szFormat = gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&vinfo));
    const std::string strFormat = szFormat != nullptr ? szFormat : "?";
    const std::int32_t nWidth = std::int32_t(GST_VIDEO_INFO_WIDTH(&vinfo));
    const std::int32_t nHeight = std::int32_t(GST_VIDEO_INFO_HEIGHT(&vinfo));
    const GstVideoFormatInfo* finfo = vinfo.finfo;
    if (!ReadsAsItComes(strFormat) || nWidth <= 0 || nHeight <= 0 || finfo == nullptr)
        return fail(SampleBadCaps, "caps " + strFormat + " " + std::to_string(nWidth) + "x" + std::to_string(nHeight) +
                                       " are not readable");
    s->m_nWidth = nWidth;
    s->m_nHeight = nHeight;
    GstBuffer* pBuffer = gst_sample_get_buffer(pSample);
    if (pBuffer == nullptr || !gst_buffer_map(pBuffer, &s->m_pImpl->map, GST_MAP_READ))
        return fail(SampleTooSmall, "the sample has no readable buffer");
    s->m_pImpl->pBuffer = pBuffer;
    s->m_pImpl->bMapped = true;

    GreySource& src = s->m_pImpl->source;
    src.width = nWidth;
    src.kind = GST_VIDEO_FORMAT_INFO_IS_GRAY(finfo) ? GreyKind::Grey
               : GST_VIDEO_FORMAT_INFO_IS_RGB(finfo) ? GreyKind::Rgb
                                                     : GreyKind::Yuv;
    const GstVideoMeta* meta = gst_buffer_get_video_meta(pBuffer);
    const std::size_t nSize = s->m_pImpl->map.size;
    // Alpha is left out. GStreamer numbers the components R, G, B or Y, U, V whatever their place
    // in memory, so for BGR the byte offsets come out as 2, 1, 0.
    for (int c = 0; c < (src.kind == GreyKind::Grey ? 1 : 3); ++c)
    {
        const int plane = int(GST_VIDEO_FORMAT_INFO_PLANE(finfo, c));
        // The buffer's own video meta wins over the layout computed from the caps, since a driver
        // may pad rows or planes; a wrong stride would shear the picture.
        const std::size_t nPlaneOffset = meta ? meta->offset[plane] : GST_VIDEO_INFO_PLANE_OFFSET(&vinfo, plane);
        const std::ptrdiff_t nStride = meta ? meta->stride[plane] : GST_VIDEO_INFO_PLANE_STRIDE(&vinfo, plane);
        GreyComponent& k = src.comp[c];
        k.step = GST_VIDEO_FORMAT_INFO_PSTRIDE(finfo, c);
        k.xSub = int(GST_VIDEO_FORMAT_INFO_W_SUB(finfo, c));
        k.ySub = int(GST_VIDEO_FORMAT_INFO_H_SUB(finfo, c));
        k.stride = nStride;
        const std::uint64_t nOffset = std::uint64_t(nPlaneOffset) + GST_VIDEO_FORMAT_INFO_POFFSET(finfo, c);
        // Subsampling shifts the last index: 480 rows with ySub 1 end at 479 >> 1 = 239, and 5
        // columns with xSub 1 end at 2, so an odd size keeps its last chroma sample.
        const std::uint64_t nLastRow = std::uint64_t((nHeight - 1) >> k.ySub);
        const std::uint64_t nLastColumn = std::uint64_t((nWidth - 1) >> k.xSub);
        // Widths and heights are 31-bit, so these products fit.
        const std::uint64_t nNeeded = nOffset + std::uint64_t(nStride) * nLastRow + nLastColumn * std::uint64_t(k.step) + 1;
        // The need is the offset of the last byte read, plus one. For V in 1280x720 YUY2 with rows
        // of 2560 bytes it is 3 + 2560 * 719 + 639 * 4 + 1 = 1843200, exactly the frame's size. A
        // stride of zero or less is refused on its own, as a negative one would wrap in the
        // unsigned sum.
        if (nStride <= 0 || k.step <= 0 || nNeeded > nSize)
            return fail(SampleTooSmall, "a " + std::to_string(nWidth) + "x" + std::to_string(nHeight) + " " +
                                            strFormat + " sample needs more than its " + std::to_string(nSize) +
                                            " bytes");
        k.data = s->m_pImpl->map.data + nOffset;
    }
    if (src.kind == GreyKind::Yuv)
    {
        // An unknown matrix is BT.601's, as for standard-definition video.
        gdouble kr = 0.299, kb = 0.114;
        if (!gst_video_color_matrix_get_Kr_Kb(vinfo.colorimetry.matrix, &kr, &kb))
        {
            kr = 0.299;
            kb = 0.114;
        }
        MakeYuvTables(kr, kb, vinfo.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255, s->m_pImpl->tables);
        src.tables = &s->m_pImpl->tables;
    }
    if (GST_BUFFER_PTS_IS_VALID(pBuffer))
        if (const GstSegment* seg = gst_sample_get_segment(pSample))
        {
            // A timestamp outside the segment has no running time; the member then keeps its -1,
            // as it does for a buffer without a timestamp.
            const guint64 t = gst_segment_to_running_time(seg, GST_FORMAT_TIME, GST_BUFFER_PTS(pBuffer));
            if (GST_CLOCK_TIME_IS_VALID(t))
                s->m_nRunningTime = std::int64_t(t);
        }
    if (pnCode != nullptr)
        *pnCode = 0;
    return s;
}

} // namespace kvr_capture

namespace kvr_capture
{
void CCaptureSample::ToGrey(std::uint8_t* pOut, std::int32_t nLines, bool bInk) const
{
    // A request for more rows than the frame has is cut to its height, so 600 lines of a 480-line
    // frame become 480. A null pOut does nothing.
    if (m_pImpl && pOut != nullptr)
        ConvertToGrey(m_pImpl->source, std::min(nLines, m_nHeight), bInk, pOut);
}
} // namespace kvr_capture
