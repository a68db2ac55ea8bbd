// The vision command protocol, station side: one command per call, on the
// window thread.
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
// "A" .. "t" through the table; the buffer holds the letter, the arguments
// and at least ten zero bytes after them, so reading on past a short command
// finds zeros.
struct Args
{
    explicit Args(const char* buffer) : p(buffer + 1) {}
    int Int() { return ReadCommandInt(p); }
    void Skip(int n) { p += n; }
    char Char() const { return *p; }
    const char* p;
};
} // namespace

bool CMainFrame::SendReply(const std::string& reply)
{
    if (!m_pController || reply.empty())
        return false;
    ITextChannel* channel = m_pController->GetTextChannel();
    if (!channel)
        return false;
    channel->Send(reply.c_str(), std::int32_t(CodePointCount(reply)));
    return true;
}

void CMainFrame::HandleVisionCommand(const char* buffer)
{
    // The controller's text is shown and logged; bytes that are not UTF-8
    // become replacement characters on the way.
    SetStatusText(ToUTF8(ToUCS2(std::string(buffer))), false);
    if (m_bSelecting)
        EndSelection();

    std::string reply;
    bool save = false;
    int result = 2;

    const bool guardOk = m_nFindMethod == 1 ? m_fiducial.IsValid() : !(m_nFindMethod == 0 && m_dDiameter < 0.0001);
    auto findReplyT = [this](int r) {
        if (r != 0)
            return FormatString("VT0,%d\r", r);
        return FormatString("VT1,%d,%d,%d\r", ScoreTimes1000(m_dMatch), m_nOffsetJ, m_nOffsetI);
    };
    auto findReplyt = [this](int r) {
        if (r != 0 && r != 1)
            return FormatString("Vt0,%d\r", r);
        int i = m_nFoundI, j = m_nFoundJ;
        ToCameraOrientation(i, j);
        return FormatString("Vt1,%d,%d,%d,%d,%d\r", ScoreTimes1000(m_dMatch), j, i, m_rcFound.Width(),
                            m_rcFound.Height());
    };

    Args args(buffer);
    switch (buffer[0])
    {
    case 'A':
    {
        const int flags = args.Int();
        args.Skip(1);
        const int crop = args.Int();
        args.Skip(1);
        const int width = args.Int();
        args.Skip(1);
        const int height = args.Int();
        if (flags & 0x80)
        {
            result = FindFiducial((flags & 0x40) ? 1 : 0);
            reply = findReplyt(result);
        }
        CEntityPict saved(m_picFrame);
        const int preview = Preview(flags, (flags & 0x1) != 0, crop == 1, width, height);
        m_picFrame = std::move(saved);
        if (!(flags & 0x80))
            reply = FormatString("VA%d\r", preview);
        break;
    }
    case 'B':
        reply = BlobBoundsReply();
        break;
    case 'C':
        reply = FormatString("VC%f\r", m_picFrame.GetContrast());
        break;
    case 'D':
        m_dDiameter = args.Int() / 1000.0;
        save = true;
        reply = "VD0\r";
        break;
    case 'E':
    {
        const char c = args.Char();
        int exposure = -1;
        if (m_pCamera)
        {
            exposure = m_nShutter;
            if (c == '+')
                exposure += 25;
            else if (c == '-')
                exposure -= 25;
            if (exposure < 0 || exposure > 500)
                exposure = -1;
            else if (exposure != m_nShutter)
            {
                std::string error;
                if (CameraSetShutter(exposure, &error) != 0)
                    exposure = -1;
            }
            m_nShutter = m_pCamera->m_nShutter;
        }
        reply = FormatString("VE%d\r", exposure);
        break;
    }
    case 'F':
    {
        const int n = args.Int();
        reply = LoadFiducialByNumber(n) ? FormatString("VF%d\r", n) : std::string("VF0\r");
        break;
    }
    case 'J':
        args.Skip(2);
        m_dDifferenceMax = args.Int() / 1000.0;
        save = true;
        reply = "VJ0\r";
        break;
    case 'M':
    {
        const int n = args.Int();
        bool opened = false;
        if (n == 1)
        {
            opened = OpenCamera(ModeFull, false);
            if (g_bHiddenRequested)
            {
                m_pUI->ShowMainWindow(WindowShow::Hide);
                g_bHiddenModeActive = true;
            }
        }
        else if (n == 2 || n == 3)
        {
            opened = OpenCamera(ModeFull, true);
            ShowUserInterface();
            PostMessage(WM_COMMAND, ID_BEST_FIT);
        }
        reply = opened ? FormatString("VM%d\r", n) : std::string("VM0\r");
        break;
    }
    case 'P':
    {
        const int n = args.Int();
        if (n == -1)
            return;
        StartSelectionFor(n);
        break;
    }
    case 'R':
    {
        args.Skip(2);
        const int a = args.Int();
        args.Skip(1);
        const int b = args.Int();
        m_dResolutionX = a / 1000.0;
        m_dResolutionY = b / 1000.0;
        save = true;
        reply = "VR0\r";
        break;
    }
    case 'S':
        if (m_nFindMethod == 0)
        {
            const int keptI = m_nIRefCircleCenter, keptJ = m_nJRefCircleCenter;
            m_nIRefCircleCenter = m_nJRefCircleCenter = 0;
            result = FindFiducial(0);
            if (result == 0)
            {
                m_nIRefCircleCenter = m_nFoundI;
                m_nJRefCircleCenter = m_nFoundJ;
                SavePreferences(true);
            }
            else
            {
                m_nIRefCircleCenter = keptI;
                m_nJRefCircleCenter = keptJ;
            }
            reply = "VS0\r";
        }
        else
        {
            m_bSetReference = true;
            const int n = args.Int();
            if (n == -1)
                return;
            StartSelectionFor(n);
        }
        break;
    case 'T':
        if (!guardOk)
            reply = "VT0,3\r";
        else
        {
            result = FindFiducial(0);
            reply = findReplyT(result);
        }
        break;
    case 'V':
        reply = FormatString("VV%s\r", CVersionInfo(GetModulePathName()).ToString().c_str());
        break;
    case 'f':
        args.Int();
        reply = m_pCamera && CameraControl(IKVRCamera::AutoFocus, 0, 0) == 0 ? "Vf0\r" : "Vf1\r";
        break;
    case 'i':
    {
        const char c = args.Char();
        if (m_pCamera)
            CameraControl(IKVRCamera::SetLight, c == '1' ? 1 : 0, 0);
        if (c == '1')
        {
            m_nLastAdvThreshold = 0;
            SaveDebugFrame(-1);
        }
        reply = c == '2' ? FormatString("Vi2,%d\r", m_bDigitizedView ? 1 : 0) : std::string("Vi0\r");
        break;
    }
    case 'm':
        m_nFindMethod = args.Int() == 0 ? 1 : 0;
        save = true;
        reply = "Vm0\r";
        break;
    case 'p':
        reply = m_pCamera ? FormatString("Vp%d,%d,%d\r", m_pCamera->m_nWidth, m_pCamera->m_nHeight,
                                         m_pCamera->m_nCameraType)
                          : std::string("Vp0\r");
        break;
    case 't':
    {
        const int flags = args.Int();
        if (!guardOk)
            reply = "Vt0,3\r";
        else
        {
            result = FindFiducial(flags);
            reply = findReplyt(result);
        }
        break;
    }
    default:
        break;
    }

    if (!reply.empty())
        SendReply(reply);
    SetStatusText(reply, false);
    if (save)
        SavePreferences(false);
    if (result != 2)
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
    if (std::int64_t(width) * std::int64_t(height) > PreviewMaxPixels || width > PreviewMaxSide ||
        height > PreviewMaxSide)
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
    if (data->SendData(buffer.data(), std::int32_t(length)) != 0)
        return -6;
    return 0;
}
