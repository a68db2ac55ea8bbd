// The vision command protocol, station side: one command per call, on the
// window thread. Every command is a row of the table below (letter, guard,
// handler); the handlers above it read their arguments and set the reply.
#include "CMainFrame.h"
#include "VisionCommands.h"

#include "BmpPict2.h"
#include "CVersionInfo.h"
#include "ErrorReporter.h"
#include "IControllerLink.h"
#include "KVRFiles.h"
#include "KVRText.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

int ReadCommandInt(const char*& p)
{
    char* end = nullptr;
    const long value = std::strtol(p, &end, 10);
    p = end;
    // The controller's integers are 32-bit; strtol there saturated at that range.
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return int(value);
}

std::int32_t ScoreTimes1000(double score)
{
    const double product = std::trunc(score * 1000.0);
    if (!(product >= double(std::numeric_limits<std::int32_t>::min()) &&
          product <= double(std::numeric_limits<std::int32_t>::max())))
        return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(product);
}

namespace
{
// The buffer holds the letter, the arguments and at least ten zero bytes
// after them, so reading on past a short command finds zeros.
struct Args
{
    explicit Args(const char* buffer) : p(buffer + 1) {}
    int Int() { return ReadCommandInt(p); }
    void Skip(int n) { p += n; }
    char Char() const { return *p; }
    const char* p;
};

// One command being handled.
struct CommandRun
{
    CommandRun(CMainFrame& f, VisionPreferences& p, const char* buffer) : frame(f), prefs(p), args(buffer) {}
    CMainFrame& frame;
    VisionPreferences& prefs; // the settings record, which D, E, J, R, S and m change
    Args args;
    std::string reply;
    bool save = false;    // the preferences are saved (not flushed) afterwards
    int result = 2;       // a search's result; any other than 2 shows it afterwards
    bool silent = false;  // nothing is sent, shown or saved afterwards
};

using Guard = bool (*)(const CMainFrame&);
using Handler = void (*)(CommandRun&);

struct VisionCommand
{
    char letter;
    Guard guard;         // null: always runs
    const char* refused; // the reply when the guard says no
    Handler handler;
};

// The find method has what it needs: a valid template, or a diameter.
bool SearchReady(const CMainFrame& f)
{
    const VisionPreferences& p = f.Preferences();
    return p.m_nFindMethod == 1 ? f.m_fiducial.IsValid() : !(p.m_nFindMethod == 0 && p.m_dDiameter < 0.0001);
}

// The replies are formatted where station-replay formats them too.
std::string FindReplyT(const CMainFrame& f, int r)
{
    return FindOffsetReply(r, f.LastSearchResult());
}

std::string FindReplyt(const CMainFrame& f, int r)
{
    return FindCentreReply(r, f.LastSearchResult(), f.CameraOrientationNow());
}

// A: preview (flags, crop, width, height); flags bit 7 searches first and replies as t.
void Preview(CommandRun& c)
{
    CMainFrame& f = c.frame;
    const int flags = c.args.Int();
    c.args.Skip(1);
    const int crop = c.args.Int();
    c.args.Skip(1);
    const int width = c.args.Int();
    c.args.Skip(1);
    const int height = c.args.Int();
    if (flags & 0x80)
    {
        c.result = f.FindFiducial((flags & 0x40) ? 1 : 0);
        c.reply = FindReplyt(f, c.result);
    }
    CEntityPict saved(f.m_picFrame);
    const std::uint64_t savedId = f.FrameId();
    const int preview = f.Preview(flags, (flags & 0x1) != 0, crop == 1, width, height);
    f.m_picFrame = std::move(saved);
    f.SetFrameId(savedId);
    if (!(flags & 0x80))
        c.reply = FormatString("VA%d\r", preview);
}

void BlobBounds(CommandRun& c) { c.reply = c.frame.BlobBoundsReply(); }

void Contrast(CommandRun& c) { c.reply = FormatString("VC%f\r", c.frame.m_picFrame.GetContrast()); }

void Diameter(CommandRun& c)
{
    c.prefs.m_dDiameter = c.args.Int() / 1000.0;
    c.save = true;
    c.reply = "VD0\r";
}

// E: exposure up (+) or down (-) by 25, or the current one.
void Exposure(CommandRun& c)
{
    CMainFrame& f = c.frame;
    const char sign = c.args.Char();
    int exposure = -1;
    if (f.m_pCamera)
    {
        exposure = c.prefs.m_nShutter;
        if (sign == '+')
            exposure += 25;
        else if (sign == '-')
            exposure -= 25;
        if (exposure < 0 || exposure > 500)
            exposure = -1;
        else if (exposure != c.prefs.m_nShutter)
        {
            std::string error;
            if (f.CameraSetShutter(exposure, &error) != 0)
                exposure = -1;
        }
        c.prefs.m_nShutter = f.m_pCamera->m_nShutter;
    }
    c.reply = FormatString("VE%d\r", exposure);
}

void LoadFiducial(CommandRun& c)
{
    const int n = c.args.Int();
    c.reply = c.frame.LoadFiducialByNumber(n) ? FormatString("VF%d\r", n) : std::string("VF0\r");
}

void DifferenceMax(CommandRun& c)
{
    c.args.Skip(2);
    c.prefs.m_dDifferenceMax = c.args.Int() / 1000.0;
    c.save = true;
    c.reply = "VJ0\r";
}

// M: 1 opens the camera (and hides the window when asked to), 2 and 3 show it live.
void Mode(CommandRun& c)
{
    CMainFrame& f = c.frame;
    const int n = c.args.Int();
    bool opened = false;
    if (n == 1)
    {
        opened = f.OpenCamera(ModeFull, false);
        if (g_bHiddenRequested)
        {
            f.UI().ShowMainWindow(WindowShow::Hide);
            g_bHiddenModeActive = true;
        }
    }
    else if (n == 2 || n == 3)
    {
        opened = f.OpenCamera(ModeFull, true);
        f.ShowUserInterface();
        f.PostMessage(WM_COMMAND, ID_BEST_FIT);
    }
    c.reply = opened ? FormatString("VM%d\r", n) : std::string("VM0\r");
}

// P: the operator selects fiducial n; -1 is ignored.
void SelectFiducial(CommandRun& c)
{
    const int n = c.args.Int();
    if (n == -1)
    {
        c.silent = true;
        return;
    }
    c.frame.StartSelectionFor(n);
}

void Resolution(CommandRun& c)
{
    c.args.Skip(2);
    const int a = c.args.Int();
    c.args.Skip(1);
    const int b = c.args.Int();
    c.prefs.m_dResolutionX = a / 1000.0;
    c.prefs.m_dResolutionY = b / 1000.0;
    c.save = true;
    c.reply = "VR0\r";
}

// S: the circle method takes the circle found as its reference; the template
// method lets the operator select fiducial n and takes its centre.
void SetReference(CommandRun& c)
{
    CMainFrame& f = c.frame;
    if (c.prefs.m_nFindMethod == 0)
    {
        const int keptI = c.prefs.m_nIRefCircleCenter, keptJ = c.prefs.m_nJRefCircleCenter;
        c.prefs.m_nIRefCircleCenter = c.prefs.m_nJRefCircleCenter = 0;
        c.result = f.FindFiducial(0);
        if (c.result == 0)
        {
            c.prefs.m_nIRefCircleCenter = f.m_nFoundI;
            c.prefs.m_nJRefCircleCenter = f.m_nFoundJ;
            f.SavePreferences(true);
        }
        else
        {
            c.prefs.m_nIRefCircleCenter = keptI;
            c.prefs.m_nJRefCircleCenter = keptJ;
        }
        c.reply = "VS0\r";
        return;
    }
    f.m_bSetReference = true;
    const int n = c.args.Int();
    if (n == -1)
    {
        c.silent = true;
        return;
    }
    f.StartSelectionFor(n);
}

void FindOffset(CommandRun& c)
{
    c.result = c.frame.FindFiducial(0);
    c.reply = FindReplyT(c.frame, c.result);
}

void Version(CommandRun& c)
{
    c.reply = FormatString("VV%s\r", CVersionInfo(GetModulePathName()).ToString().c_str());
}

void AutoFocus(CommandRun& c)
{
    c.args.Int();
    CMainFrame& f = c.frame;
    c.reply = f.m_pCamera && f.CameraControl(IKVRCamera::AutoFocus, 0, 0) == 0 ? "Vf0\r" : "Vf1\r";
}

// i: light on (1, which also starts the debug frames over), off (0), or ask for the view (2).
void Light(CommandRun& c)
{
    CMainFrame& f = c.frame;
    const char which = c.args.Char();
    if (f.m_pCamera)
        f.CameraControl(IKVRCamera::SetLight, which == '1' ? 1 : 0, 0);
    if (which == '1')
    {
        f.m_nLastAdvThreshold = 0;
        f.SaveDebugFrame(-1);
    }
    c.reply = which == '2' ? FormatString("Vi2,%d\r", f.m_bDigitizedView ? 1 : 0) : std::string("Vi0\r");
}

void FindMethod(CommandRun& c)
{
    c.prefs.m_nFindMethod = c.args.Int() == 0 ? 1 : 0;
    c.save = true;
    c.reply = "Vm0\r";
}

void CameraSize(CommandRun& c)
{
    const IKVRCamera* camera = c.frame.m_pCamera;
    c.reply = camera ? FormatString("Vp%d,%d,%d\r", camera->m_nWidth, camera->m_nHeight, camera->m_nCameraType)
                     : std::string("Vp0\r");
}

void FindCentre(CommandRun& c)
{
    const int flags = c.args.Int();
    c.result = c.frame.FindFiducial(flags);
    c.reply = FindReplyt(c.frame, c.result);
}

// The vision commands. A letter not listed gets no reply.
// clang-format off
constexpr VisionCommand kCommands[] = {
    // letter  guard        reply when refused  handler
    {'A',      nullptr,     nullptr,            Preview},
    {'B',      nullptr,     nullptr,            BlobBounds},
    {'C',      nullptr,     nullptr,            Contrast},
    {'D',      nullptr,     nullptr,            Diameter},
    {'E',      nullptr,     nullptr,            Exposure},
    {'F',      nullptr,     nullptr,            LoadFiducial},
    {'J',      nullptr,     nullptr,            DifferenceMax},
    {'M',      nullptr,     nullptr,            Mode},
    {'P',      nullptr,     nullptr,            SelectFiducial},
    {'R',      nullptr,     nullptr,            Resolution},
    {'S',      nullptr,     nullptr,            SetReference},
    {'T',      SearchReady, "VT0,3\r",          FindOffset},
    {'V',      nullptr,     nullptr,            Version},
    {'f',      nullptr,     nullptr,            AutoFocus},
    {'i',      nullptr,     nullptr,            Light},
    {'m',      nullptr,     nullptr,            FindMethod},
    {'p',      nullptr,     nullptr,            CameraSize},
    {'t',      SearchReady, "Vt0,3\r",          FindCentre},
};
// clang-format on

// The commands whose find is recorded, and how their reply reads.
std::optional<FindKind> RecordedFindKind(char letter)
{
    switch (letter)
    {
    case 'T': return FindKind::Offset;
    case 't':
    case 'A': return FindKind::Centre;
    case 'S': return FindKind::Reference;
    default: return std::nullopt;
    }
}

const VisionCommand* FindCommand(char letter)
{
    for (const VisionCommand& command : kCommands)
        if (command.letter == letter)
            return &command;
    return nullptr;
}
} // namespace

bool CMainFrame::SendReply(const std::string& reply)
{
    return SendReplyOn(m_nCommandConnection, reply);
}

bool CMainFrame::SendReplyOn(std::uint64_t connection, const std::string& reply)
{
    if (!m_pController || reply.empty())
        return false;
    ITextChannel* channel = m_pController->GetTextChannel();
    if (!channel)
        return false;
    // The link drops (and logs) a reply whose connection is gone.
    channel->SendOn(connection, reply.c_str(), std::int32_t(CodePointCount(reply)));
    return true;
}

void CMainFrame::HandleVisionCommand(const char* buffer)
{
    // The controller's text is shown and logged; bytes that are not UTF-8
    // become replacement characters on the way.
    SetStatusText(ToUTF8(ToUCS2(std::string(buffer))), false, true);
    if (m_bSelecting)
        EndSelection();

    // Only a find this command makes is recorded, with this command's reply.
    m_recorder.Abandon();
    CommandRun run(*this, m_prefs, buffer);
    if (const VisionCommand* command = FindCommand(buffer[0]))
    {
        if (command->guard && !command->guard(*this))
            run.reply = command->refused;
        else
            command->handler(run);
    }
    if (run.silent)
        return;

    if (!run.reply.empty())
        SendReply(run.reply);
    // After the reply: the recorder's copy is queued for its own thread.
    if (const auto kind = RecordedFindKind(buffer[0]))
        m_recorder.Commit(*kind, "V" + PrintableCommand(buffer), run.reply);
    else
        m_recorder.Abandon();
    SetStatusText(run.reply, false, true);
    if (run.save)
        SavePreferences(false);
    if (run.result != 2)
        PostMessage(WM_COMMAND, ID_SHOW_FIND_RESULT);
}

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
    CPictRgn all = shapes.front();
    for (std::size_t k = 1; k < shapes.size(); ++k)
        all.Union(shapes[k]);
    int i = int(std::lround((all.m_nFirstI + all.m_nLastI) / 2.0));
    int j = int(std::lround((all.m_nFirstJ + all.m_nLastJ) / 2.0));
    ToCameraOrientation(i, j);
    return FormatString("VB2,%d,%d,%d,%d\r", j, i, all.Width(), all.Height());
}

int CMainFrame::Preview(int flags, bool digitize, bool crop, int width, int height)
{
    if (width <= 0 || height <= 0)
        return -7;
    IDataChannel* data = m_pController ? m_pController->GetDataChannel() : nullptr;
    if (!data || !(data->GetCapabilities(0) & LinkCapImageData))
        return -1;
    if (!(flags & 0x80))
    {
        if (!OpenCamera(ModeFull, m_bLive))
            return -2;
        if (!CaptureFrame())
            return -8;
    }
    if (crop)
    {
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
        LogInfoF("Preview of %d x %d refused: a side is longer than %d pixels.", width, height, PreviewMaxSide);
        return -4;
    }
    if (std::int64_t(width) * std::int64_t(height) > PreviewMaxPixels)
    {
        LogInfoF("Preview of %d x %d refused: larger than %lld pixels.", width, height,
                 static_cast<long long>(PreviewMaxPixels));
        return -4;
    }
    if (m_picFrame.Stretch(width, height, true) != 0)
        return -4;
    const std::size_t count = std::size_t(m_picFrame.m_nWidth) * std::size_t(m_picFrame.m_nHeight);
    for (std::size_t k = 0; k < count; ++k)
        m_picFrame.m_pPixels[k] >>= 1;

    BITMAPINFO info{};
    std::uint8_t* bits = nullptr;
    if (m_picFrame.GetRGBBitmap(&info, &bits, 0) != 0 || !bits)
        return -5;
    std::unique_ptr<std::uint8_t[]> ownBits(bits);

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

    const std::size_t bitsSize = std::size_t(DibRowBytes(info.bmiHeader.biWidth, info.bmiHeader.biBitCount)) *
                                 std::size_t(std::abs(info.bmiHeader.biHeight));
    const std::size_t bufferSize = 2 * std::size_t(width) * std::size_t(height) + 100;
    std::vector<std::uint8_t> buffer(bufferSize);
    std::uint32_t length = std::uint32_t(bufferSize);
    if (ConvertRasterBITMAPINFO2Mem(&options, &info, bits, bitsSize, buffer.data(), &length) != 0)
        return -5;
    if (data->SendDataOn(m_nCommandConnection, buffer.data(), std::int32_t(length)) != 0)
        return -6;
    return 0;
}
