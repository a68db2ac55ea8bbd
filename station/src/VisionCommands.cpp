// The vision command protocol, station side: one command per call, on the
// window thread. Every command is a row of the table below (letter, guard,
// handler); the handlers above it read their arguments and set the reply.
// They reach the station only through the contexts they are given.
#include "VisionCommands.h"

#include "CFindRecorder.h"
#include "CVersionInfo.h"
#include "KVRFiles.h"
#include "KVRText.h"
#include "StationMessages.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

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
    CommandRun(VisionCommandContext& c, const char* buffer) : station(c), args(buffer) {}
    VisionCommandContext& station;
    Args args;
    std::string reply;
    bool save = false;   // the preferences are saved (not flushed) afterwards
    int result = 2;      // a search's result; any other than 2 shows it afterwards
    bool silent = false; // nothing is sent, shown or saved afterwards

    VisionPreferences& Settings() { return station.settings.ChangePreferences(); }
};

using Guard = bool (*)(const VisionCommandContext&);
using Handler = void (*)(CommandRun&);

struct VisionCommand
{
    char letter;
    Guard guard;         // null: always runs
    const char* refused; // the reply when the guard says no
    Handler handler;
};

bool SearchReady(const VisionCommandContext& c)
{
    return c.search.SearchReady();
}

// The replies are formatted where station-replay formats them too.
std::string FindReplyT(const VisionCommandContext& c, int r)
{
    return FindOffsetReply(r, c.search.LastSearchResult());
}

std::string FindReplyt(const VisionCommandContext& c, int r)
{
    return FindCentreReply(r, c.search.LastSearchResult(), c.frame.CameraOrientationNow());
}

// A: preview (flags, crop, width, height); flags bit 7 searches first and replies as t.
void Preview(CommandRun& c)
{
    VisionCommandContext& s = c.station;
    const int flags = c.args.Int();
    c.args.Skip(1);
    const int crop = c.args.Int();
    c.args.Skip(1);
    const int width = c.args.Int();
    c.args.Skip(1);
    const int height = c.args.Int();
    if (flags & 0x80)
    {
        c.result = s.search.FindFiducial((flags & 0x40) ? 1 : 0);
        c.reply = FindReplyt(s, c.result);
    }
    CEntityPict saved(s.frame.Frame());
    const std::uint64_t savedId = s.frame.FrameId();
    const int preview = s.frame.Preview(flags, (flags & 0x1) != 0, crop == 1, width, height);
    s.frame.Frame() = std::move(saved);
    s.frame.SetFrameId(savedId);
    if (!(flags & 0x80))
        c.reply = FormatString("VA%d\r", preview);
}

void BlobBounds(CommandRun& c)
{
    c.reply = c.station.frame.BlobBoundsReply();
}

void Contrast(CommandRun& c)
{
    c.reply = FormatString("VC%f\r", c.station.frame.Frame().GetContrast());
}

void Diameter(CommandRun& c)
{
    c.Settings().m_dDiameter = c.args.Int() / 1000.0;
    c.save = true;
    c.reply = "VD0\r";
}

// E: exposure up (+) or down (-) by 25, or the current one.
void Exposure(CommandRun& c)
{
    ICameraContext& camera = c.station.camera;
    const char sign = c.args.Char();
    int exposure = -1;
    if (camera.Camera())
    {
        VisionPreferences& settings = c.Settings();
        exposure = settings.m_nShutter;
        if (sign == '+')
            exposure += 25;
        else if (sign == '-')
            exposure -= 25;
        if (exposure < 0 || exposure > 500)
            exposure = -1;
        else if (exposure != settings.m_nShutter)
        {
            std::string error;
            if (camera.CameraSetShutter(exposure, &error) != 0)
                exposure = -1;
        }
        settings.m_nShutter = camera.Camera()->m_nShutter;
    }
    c.reply = FormatString("VE%d\r", exposure);
}

void LoadFiducial(CommandRun& c)
{
    const int n = c.args.Int();
    c.reply = c.station.fiducials.LoadFiducialByNumber(n) ? FormatString("VF%d\r", n) : std::string("VF0\r");
}

void DifferenceMax(CommandRun& c)
{
    c.args.Skip(2);
    c.Settings().m_dDifferenceMax = c.args.Int() / 1000.0;
    c.save = true;
    c.reply = "VJ0\r";
}

// M: 1 opens the camera (and hides the window when asked to), 2 and 3 show it live.
void Mode(CommandRun& c)
{
    VisionCommandContext& s = c.station;
    const int n = c.args.Int();
    bool opened = false;
    if (n == 1)
    {
        opened = s.camera.OpenCamera(ModeFull, false);
        s.window.HideWhenRequested();
    }
    else if (n == 2 || n == 3)
    {
        opened = s.camera.OpenCamera(ModeFull, true);
        s.window.ShowUserInterface();
        s.window.PostCommand(ID_BEST_FIT);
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
    c.station.fiducials.StartSelectionFor(n);
}

void Resolution(CommandRun& c)
{
    c.args.Skip(2);
    const int a = c.args.Int();
    c.args.Skip(1);
    const int b = c.args.Int();
    c.Settings().m_dResolutionX = a / 1000.0;
    c.Settings().m_dResolutionY = b / 1000.0;
    c.save = true;
    c.reply = "VR0\r";
}

// S: the circle method takes the circle found as its reference; the template
// method lets the operator select fiducial n and takes its centre.
void SetReference(CommandRun& c)
{
    VisionCommandContext& s = c.station;
    if (s.settings.Preferences().m_nFindMethod == 0)
    {
        VisionPreferences& settings = c.Settings();
        const int keptI = settings.m_nIRefCircleCenter, keptJ = settings.m_nJRefCircleCenter;
        settings.m_nIRefCircleCenter = settings.m_nJRefCircleCenter = 0;
        c.result = s.search.FindFiducial(0);
        if (c.result == 0)
        {
            const SearchResult found = s.search.LastSearchResult();
            settings.m_nIRefCircleCenter = found.foundI;
            settings.m_nJRefCircleCenter = found.foundJ;
            s.settings.SavePreferences(true);
        }
        else
        {
            settings.m_nIRefCircleCenter = keptI;
            settings.m_nJRefCircleCenter = keptJ;
        }
        c.reply = "VS0\r";
        return;
    }
    s.fiducials.TakeNextAsReference();
    const int n = c.args.Int();
    if (n == -1)
    {
        c.silent = true;
        return;
    }
    s.fiducials.StartSelectionFor(n);
}

void FindOffset(CommandRun& c)
{
    c.result = c.station.search.FindFiducial(0);
    c.reply = FindReplyT(c.station, c.result);
}

void Version(CommandRun& c)
{
    c.reply = FormatString("VV%s\r", CVersionInfo(GetModulePathName()).ToString().c_str());
}

void AutoFocus(CommandRun& c)
{
    c.args.Int();
    ICameraContext& camera = c.station.camera;
    c.reply = camera.Camera() && camera.CameraControl(IKVRCamera::AutoFocus, 0, 0) == 0 ? "Vf0\r" : "Vf1\r";
}

// i: light on (1, which also starts the debug frames over), off (0), or ask for the view (2).
void Light(CommandRun& c)
{
    VisionCommandContext& s = c.station;
    const char which = c.args.Char();
    if (s.camera.Camera())
        s.camera.CameraControl(IKVRCamera::SetLight, which == '1' ? 1 : 0, 0);
    if (which == '1')
        s.frame.StartOverForLight();
    c.reply = which == '2' ? FormatString("Vi2,%d\r", s.frame.DigitizedView() ? 1 : 0) : std::string("Vi0\r");
}

void FindMethod(CommandRun& c)
{
    c.Settings().m_nFindMethod = c.args.Int() == 0 ? 1 : 0;
    c.save = true;
    c.reply = "Vm0\r";
}

void CameraSize(CommandRun& c)
{
    const IKVRCamera* camera = c.station.camera.Camera();
    c.reply = camera ? FormatString("Vp%d,%d,%d\r", camera->m_nWidth, camera->m_nHeight, camera->m_nCameraType)
                     : std::string("Vp0\r");
}

void FindCentre(CommandRun& c)
{
    const int flags = c.args.Int();
    c.result = c.station.search.FindFiducial(flags);
    c.reply = FindReplyt(c.station, c.result);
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

void RunVisionCommand(VisionCommandContext& station, const char* buffer)
{
    // The controller's text is shown and logged; bytes that are not UTF-8
    // become replacement characters on the way.
    station.status.SetStatusText(ToUTF8(ToUCS2(std::string(buffer))), false, true);
    if (station.fiducials.Selecting())
        station.fiducials.EndSelection();

    // Only a find this command makes is recorded, with this command's reply.
    station.recorder.Abandon();
    CommandRun run(station, buffer);
    if (const VisionCommand* command = FindCommand(buffer[0]))
    {
        if (command->guard && !command->guard(station))
            run.reply = command->refused;
        else
            command->handler(run);
    }
    if (run.silent)
        return;

    if (!run.reply.empty())
        station.link.SendReply(run.reply);
    // After the reply: the recorder's copy is queued for its own thread.
    if (const auto kind = RecordedFindKind(buffer[0]))
        station.recorder.Commit(*kind, "V" + PrintableCommand(buffer), run.reply);
    else
        station.recorder.Abandon();
    station.status.SetStatusText(run.reply, false, true);
    if (run.save)
        station.settings.SavePreferences(false);
    if (run.result != 2)
        station.window.PostCommand(ID_SHOW_FIND_RESULT);
}
