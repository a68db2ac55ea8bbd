// The main frame's side of the vision commands: the contexts they are
// handed (CMainFrame's implementations of StationContexts.h), the replies on
// the link, and the two commands whose work is the frame's (preview, blob
// bounds).
#include "CMainFrame.h"
#include "StationStamps.h"
#include "VisionCommands.h"

#include "BmpPict2.h"
#include "ErrorReporter.h"
#include "IControllerLink.h"
#include "KVRText.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

void CMainFrame::HandleVisionCommand(const char* buffer)
{
    // The frame implements the eight contexts itself, so each slot is the same object seen through
    // another interface; only the recorder is a separate one.
    VisionCommandContext station{*this, *this, *this, *this, *this, *this, *this, *this, m_recorder};
    RunVisionCommand(station, buffer);
}

// --- the contexts ---------------------------------------------------------------

VisionPreferences& CMainFrame::ChangePreferences()
{
    return m_prefs;
}

const IKVRCamera* CMainFrame::Camera() const
{
    return m_pCamera;
}

int CMainFrame::CameraControl(int code, std::intptr_t param, std::intptr_t param2, int failure)
{
    return m_session.Control(code, param, param2, failure);
}

int CMainFrame::CameraSetShutter(int shutter, std::string* error)
{
    return m_session.SetShutter(shutter, error);
}

CEntityPict& CMainFrame::Frame()
{
    return m_picFrame;
}

bool CMainFrame::DigitizedView() const
{
    return m_bDigitizedView;
}

void CMainFrame::StartOverForLight()
{
    m_nLastAdvThreshold = 0;
    SaveDebugFrame(-1);
}

bool CMainFrame::SearchReady() const
{
    // Method 1 needs a valid fiducial and method 0 a diameter of at least 0.0001; with another
    // method the search counts as ready without a check.
    return m_prefs.m_nFindMethod == 1 ? m_fiducial.IsValid()
                                      : !(m_prefs.m_nFindMethod == 0 && m_prefs.m_dDiameter < 0.0001);
}

void CMainFrame::TakeNextAsReference()
{
    m_bSetReference = true;
}

bool CMainFrame::Selecting() const
{
    return m_bSelecting;
}

void CMainFrame::HideWhenRequested()
{
    if (!g_bHiddenRequested)
        return;
    m_pUI->ShowMainWindow(WindowShow::Hide);
    // From here on LoadCameraPlugin only logs a failure instead of also opening a message box.
    g_bHiddenModeActive = true;
}

void CMainFrame::PostCommand(int id)
{
    PostMessage(WM_COMMAND, id);
}

// --- replies ------------------------------------------------------------------------

bool CMainFrame::SendReply(const std::string& reply)
{
    return SendReplyOn(m_nCommandConnection, reply);
}

// False means nothing was handed to the link: no controller, no text channel or an empty reply.
// True does not prove delivery, as the link may still drop the text. The length passed counts code
// points, not bytes.
bool CMainFrame::SendReplyOn(std::uint64_t connection, const std::string& reply)
{
    if (!m_pController || reply.empty())
        return false;
    ITextChannel* channel = m_pController->GetTextChannel();
    if (!channel)
        return false;
    // The link drops (and logs) a reply whose connection is gone.
    channel->SendOn(connection, reply.c_str(), std::int32_t(CodePointCount(reply)));
    StationStamp("replied");
    return true;
}

// VB4 means no picture could be taken, VB1 carries the camera's own answer, VB2 the box measured
// here and VB3 that no shape was found.
std::string CMainFrame::BlobBoundsReply()
{
    if (!OpenCamera(ModeFull, false) || !CaptureFrame())
        return "VB4\r";
    RefreshImage(0);
    PumpMessagesFor(100);
    std::string message;
    if (CameraControl(IKVRCamera::Inspect, ControlParam(&message), 0) == 0)
        return FormatString("VB1,%s\r", message.c_str());
    // The camera found no blob itself: the station measures the digitized frame.
    DigitizeFrame();
    m_picEroded = m_picDigitized;
    std::vector<CPictRgn> shapes;
    if (m_picEroded.GetShapeBounds(shapes, 0) <= 0)
        return "VB3\r";
    // The shapes are merged into one box, so several blobs are answered with their common bounds
    // and centre.
    CPictRgn all = shapes.front();
    for (std::size_t k = 1; k < shapes.size(); ++k)
        all.Union(shapes[k]);
    // Dividing by 2.0 keeps the half for rounding: rows 10 to 21 give 15.5, hence 16.
    int i = int(std::lround((all.m_nFirstI + all.m_nLastI) / 2.0));
    int j = int(std::lround((all.m_nFirstJ + all.m_nLastJ) / 2.0));
    ToCameraOrientation(i, j);
    return FormatString("VB2,%d,%d,%d,%d\r", j, i, all.Width(), all.Height());
}

// Returns 0 once the image is sent, else a negative code for the step that failed. Cropping,
// digitizing, scaling and darkening all work on m_picFrame itself, so the full frame is gone
// afterwards.
int CMainFrame::Preview(int flags, bool digitize, bool crop, int width, int height)
{
    if (width <= 0 || height <= 0)
        return -7;
    IDataChannel* data = m_pController ? m_pController->GetDataChannel() : nullptr;
    if (!data || !(data->GetCapabilities(0) & LinkCapImageData))
        return -1;
    // With 0x80 set the frame already held is used and the camera is left alone.
    if (!(flags & 0x80))
    {
        // OpenCamera clears m_bLive first, but the argument was copied before that, so a running
        // feed starts again, now in full mode.
        if (!OpenCamera(ModeFull, m_bLive))
            return -2;
        if (!CaptureFrame())
            return -8;
    }
    if (crop)
    {
        // Keeps the middle half of each side: 480 rows by 640 columns are cut from 120,160 to
        // 360,480.
        const int h = m_picFrame.m_nHeight, w = m_picFrame.m_nWidth;
        if (m_picFrame.Crop(h / 4, w / 4, h * 3 / 4, w * 3 / 4) != 0)
            return -9;
    }
    if (digitize && !m_bDigitizedView)
    {
        if (!DigitizeFrame())
            return -3;
        m_picFrame = m_picDigitized;
    }
    // A preview is a thumbnail for the controller's screen: refuse sizes that
    // would not fit one frame of the link before anything is allocated.
    if (width > PreviewMaxSide || height > PreviewMaxSide)
    {
        LogInfoF("Preview of %d x %d refused: a side is longer than %d pixels.", width, height,
                 PreviewMaxSide);
        return -4;
    }
    // Both sides are widened before multiplying, so the product cannot overflow an int.
    if (std::int64_t(width) * std::int64_t(height) > PreviewMaxPixels)
    {
        LogInfoF("Preview of %d x %d refused: larger than %lld pixels.", width, height,
                 static_cast<long long>(PreviewMaxPixels));
        return -4;
    }
    if (m_picFrame.Stretch(width, height, true) != 0)
        return -4;
    const std::size_t count = std::size_t(m_picFrame.m_nWidth) * std::size_t(m_picFrame.m_nHeight);
    // Halves each grey value: 255 becomes 127, and 1 becomes 0.
    for (std::size_t k = 0; k < count; ++k)
        m_picFrame.m_pPixels[k] >>= 1;

    BITMAPINFO info{};
    std::uint8_t* bits = nullptr;
    if (m_picFrame.GetRGBBitmap(&info, &bits, 0) != 0 || !bits)
        return -5;
    // Takes over the pixel array, so each return below releases it.
    std::unique_ptr<std::uint8_t[]> ownBits(bits);

    // The converter is set up once per process, by the first preview that gets this far.
    static std::once_flag initOnce;
    std::call_once(initOnce, [] { InitRasterConverter(); });

    RasterConvertOptions options{};
    options.Reserved0 = 0;
    options.Quality = 0;
    options.ResolutionX = 0;
    options.ResolutionY = 0;
    options.Format = 2;
    options.AllowGrey = 1;
    options.KeepAlpha = 0;
    options.BestCompression = 1;
    options.BitDepth = 8;
    options.Reserved26 = 255;
    options.Reserved28 = 0;
    options.Reserved30 = 127;

    // A DIB's height is negative when its rows run top down, hence the absolute value.
    const std::size_t bitsSize = std::size_t(DibRowBytes(info.bmiHeader.biWidth, info.bmiHeader.biBitCount)) *
                                 std::size_t(std::abs(info.bmiHeader.biHeight));
    // Two bytes per requested pixel plus 100: 160 x 120 gives 38500.
    const std::size_t bufferSize = 2 * std::size_t(width) * std::size_t(height) + 100;
    std::vector<std::uint8_t> buffer(bufferSize);
    // Holds the buffer's capacity going in; after the conversion it is the number of bytes to
    // send.
    std::uint32_t length = std::uint32_t(bufferSize);
    if (ConvertRasterBITMAPINFO2Mem(&options, &info, bits, bitsSize, buffer.data(), &length) != 0)
        return -5;
    if (data->SendDataOn(m_nCommandConnection, buffer.data(), std::int32_t(length)) != 0)
        return -6;
    return 0;
}
