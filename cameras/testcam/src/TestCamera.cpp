// The test camera plug-in: frames from drawn scenes or image files, every
// call recorded, failures and exceptions on demand, any camera kind.
#include "TestCamera.h"

#include "CCameraFrame.h"
#include "CKVRCameraBase.h"
#include "CKVRPoint.h"
#include "IKVRCamera.h"
#include "KVRCameraGuard.h"
#include "KVRCameraKinds.h"
#include "KVRFiles.h"
#include "TestScene.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{
// These values index both kOpNames and Settings::inject, so a new operation goes before OpCount
// and gets its name at the same place in kOpNames.
enum Op
{
    OpCreateCamera,
    OpOpen,
    OpClose,
    OpIsConnected,
    OpSetShutter,
    OpReadShutter,
    OpCaptureFrame,
    OpControl,
    OpConfigureCamera,
    OpCount
};
// FindOp compares these exactly, case included, so this is how an operation is spelled in the fail
// and throw settings.
const char* const kOpNames[OpCount] = {"CreateCamera", "Open",         "Close",   "IsConnected",    "SetShutter",
                                       "ReadShutter",  "CaptureFrame", "Control", "ConfigureCamera"};

// Injected faults for one operation. nFail and nThrow are the calls still to be hit and count down
// to 0, which means none; nCode is what a failing call returns.
struct Injection
{
    int nFail = 0;
    int nCode = 1;
    int nThrow = 0;
};

// The member initialisers are the defaults that the reset setting and TestCamera_Reset go back to
// by assigning a fresh Settings, so a new field needs its default here and nowhere else.
struct Settings
{
    // Read once, when a camera is created, as reopen is: a change reaches only cameras created
    // afterwards.
    int nKind = 5;
    std::string strName = "Test Camera";
    bool bRequireId = false;
    // 0 means the device reports no shutter value, so Open and ReadShutter leave the camera's own
    // value alone. SetShutter writes its value here.
    int nShutter = 0;
    // 0 by 0 turns the resampling for ModePreview off.
    int nPreviewWidth = 0;
    int nPreviewHeight = 0;
    // Size that Open reports in place of the real one, each side on its own when above 0. The
    // pixels are not scaled to it.
    int nClaimWidth = 0;
    int nClaimHeight = 0;
    bool bZeroSize = false;
    std::string strOrder = "rfi";
    bool bFlip1IsY = true;
    OpenWhileOpen reopen = OpenWhileOpen::AlwaysReopen;

    enum Source
    {
        SourceScene,
        SourceFile,
        SourceRaw
    } source = SourceScene;
    // Path for both SourceFile and SourceRaw; only the latter also uses the raw sizes below.
    std::string strFile;
    int nRawWidth = 0;
    int nRawHeight = 0;
    TestScene scene;
    bool bNoisePerFrame = false;

    Injection inject[OpCount];
    bool bEscape = false;
    std::string strErrorText = "Test camera failure.";

    int nAutoFocus = 0;
    // Returned as it is by the Inspect control; only the value 0 also hands out strInspectText.
    int nInspect = 1;
    std::string strInspectText;
    enum Find
    {
        FindFromScene,
        FindFixed,
        FindNone
    } find = FindFromScene;
    double dFindX = 0.0, dFindY = 0.0, dFindSize = 0.0;

    int nConfigure = 0;
    bool bConfigureChanged = false;
    std::string strLogFile;
};

// One instance is shared by every camera and every export. Helpers that take a State or Settings
// expect the caller to hold the mutex, except TakeThrow, which locks it itself. The mutex is not
// recursive, so neither TakeThrow nor AppendLog may be called with it held.
struct State
{
    std::mutex mutex;
    Settings settings;
    std::string log;
    // Backs the pointer given out by TestCamera_GetCallLog, so lines logged later do not disturb
    // text a test is still reading.
    std::string logCopy;
    std::vector<std::uint8_t> frame;
    std::vector<std::uint8_t> preview; // the frame resampled for ModePreview
    std::int32_t nFrameWidth = 0;
    std::int32_t nFrameHeight = 0;
    // True while frame and its sizes match the settings. ApplySettings and TestCamera_Reset clear
    // it, and EnsureFrame then draws or loads again.
    bool bFrameValid = false;
    // Counts captures over all cameras, and shifts the seed when noise_per_frame is on.
    unsigned nFrameNo = 0;
    bool bLight = false;
};

bool ApplySettings(State& st, std::string_view text, std::string& strError);

// The state is built on the first call, and the environment is applied once, before any caller
// sees it. The initialiser works on the local state directly: ApplySettings and what it calls must
// not call Global() or AppendLog(), which would enter this initialisation again.
State& Global()
{
    static State state;
    // KVR_TESTCAM is applied first and the file second, so the file wins where both set the same
    // key. No caller is there to take an error, so it goes to the call log.
    static const bool bFromEnvironment = [] {
        std::string strError;
        if (const char* szText = std::getenv("KVR_TESTCAM"))
            if (!ApplySettings(state, szText, strError))
                state.log += "KVR_TESTCAM: " + strError + "\n";
        if (const char* szFile = std::getenv("KVR_TESTCAM_FILE"))
        {
            // The iterators read from the stream's buffer and do not set its flags, so the test
            // below finds a file that could not be opened; an empty file is simply no settings.
            std::ifstream in(szFile, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!in.good() && !in.eof())
                state.log += std::string("KVR_TESTCAM_FILE: cannot read ") + szFile + "\n";
            else if (!ApplySettings(state, text, strError))
                state.log += "KVR_TESTCAM_FILE: " + strError + "\n";
        }
        return true;
    }();
    (void)bFromEnvironment;
    return state;
}

// The library's settings are read before anything else can ask for them.
[[maybe_unused]] const bool g_bLoaded = (Global(), true);

// The file is opened and closed for each line, so a line is on disk once the call returns, even if
// the process dies later. If the file cannot be opened, the line is still in memory.
void AppendLogLocked(State& st, const std::string& line)
{
    st.log += line;
    st.log += '\n';
    if (!st.settings.strLogFile.empty())
        if (std::FILE* f = OpenStreamForWriting(st.settings.strLogFile, "a"))
        {
            std::fputs(line.c_str(), f);
            std::fputc('\n', f);
            std::fclose(f);
        }
}

void AppendLog(const std::string& line)
{
    State& st = Global();
    std::lock_guard lock(st.mutex);
    AppendLogLocked(st, line);
}

// Null comes out without quotes, so the log tells a null pointer from an empty string, and from a
// string that reads (null).
std::string Quote(const char* sz)
{
    return sz == nullptr ? std::string("(null)") : "\"" + std::string(sz) + "\"";
}

// Output is cut at 255 characters. The arguments go to snprintf unchanged, so they must match the
// format, and text has to be passed as a char pointer, not as a std::string.
std::string Fmt(const char* format, auto... args)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

// ---- settings text ----

std::string_view Trim(std::string_view s)
{
    // Carriage returns count as blanks so that settings files with CRLF line ends work; the
    // newline itself has been taken off by ApplySettings.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// There is at least one part, even for empty text, so callers may read element 0 without a check.
// Empty parts are kept: "a,,b" gives three.
std::vector<std::string_view> SplitList(std::string_view s)
{
    std::vector<std::string_view> out;
    for (;;)
    {
        std::size_t k = s.find(',');
        out.push_back(Trim(s.substr(0, k)));
        if (k == std::string_view::npos)
            return out;
        s.remove_prefix(k + 1);
    }
}

// The whole text must be the number: "12x", "+5" and empty text are refused. The value may have
// been written even when the result is false, as "12x" leaves 12 in it.
bool ToInt(std::string_view s, int& value)
{
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && p == s.data() + s.size();
}

// from_chars also accepts "inf" and "nan", hence the test for a finite number.
bool ToDouble(std::string_view s, double& value)
{
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && p == s.data() + s.size() && std::isfinite(value);
}

bool ToBool(std::string_view s, bool& value)
{
    int n = 0;
    if (!ToInt(s, n) || (n != 0 && n != 1))
        return false;
    value = n == 1;
    return true;
}

// nMin..nMax numbers of the list into out; the rest keep their values.
bool ToDoubles(std::string_view s, std::size_t nMin, std::size_t nMax, double* out)
{
    // The count is checked before anything is written, and out needs room for nMax numbers. A bad
    // number leaves those before it written, so callers parse into a scratch array and copy from
    // it on success.
    std::vector<std::string_view> parts = SplitList(s);
    if (parts.size() < nMin || parts.size() > nMax)
        return false;
    for (std::size_t k = 0; k < parts.size(); ++k)
        if (!ToDouble(parts[k], out[k]))
            return false;
    return true;
}

int FindOp(std::string_view name)
{
    for (int k = 0; k < OpCount; ++k)
        if (name == kOpNames[k])
            return k;
    return -1;
}

// Applies one setting, with the mutex held. The keys that need no value come first, then a missing
// value is refused, so the branches after that can rely on one. On refusal strError names the key
// and the value.
bool ApplyItem(State& st, std::string_view key, std::string_view value, bool bHasValue, std::string& strError)
{
    Settings& s = st.settings;
    TestScene& sc = s.scene;
    auto bad = [&](const char* what) {
        strError = std::string(key) + "=" + std::string(value) + ": " + what;
        return false;
    };
    if (key == "reset")
    {
        // Pending failures and exceptions go too, as they are part of Settings. The call log and
        // the frame counter stay.
        s = Settings();
        st.bLight = false;
        return true;
    }
    if (key == "scene")
    {
        // Only the source changes; shapes and sizes set earlier are still there.
        s.source = Settings::SourceScene;
        return true;
    }
    if (key == "clear_shapes")
    {
        // Size, background, gradient, glare and noise are kept.
        sc.shapes.clear();
        sc.shadows.clear();
        return true;
    }
    if (!bHasValue)
        return bad("needs a value");

    int n = 0;
    bool b = false;
    // Five is the longest list: a shadow, or a shape of four numbers with its grey.
    double v[5] = {0, 0, 0, 0, 0};
    if (key == "kind")
    {
        if (!ToInt(value, n) || n < 1 || n > 8)
            return bad("not a camera kind 1 to 8");
        s.nKind = n;
    }
    else if (key == "name")
        s.strName = value;
    else if (key == "error_text")
        s.strErrorText = value;
    else if (key == "log_file")
        s.strLogFile = value;
    else if (key == "require_id" || key == "zero_size" || key == "escape" || key == "noise_per_frame")
    {
        if (!ToBool(value, b))
            return bad("not 0 or 1");
        bool& flag = key == "require_id" ? s.bRequireId
                     : key == "zero_size"  ? s.bZeroSize
                     : key == "escape"     ? s.bEscape
                                           : s.bNoisePerFrame;
        flag = b;
    }
    else if (key == "shutter" || key == "autofocus" || key == "width" || key == "height" || key == "background" ||
             key == "seed")
    {
        if (!ToInt(value, n))
            return bad("not an integer");
        if ((key == "width" || key == "height") && (n < 1 || n > 16384))
            return bad("not a frame size 1 to 16384");
        // Refused before the cast below, which would turn -1 into 4294967295.
        if (key == "seed" && n < 0)
            return bad("negative");
        if (key == "shutter")
            s.nShutter = n;
        else if (key == "autofocus")
            s.nAutoFocus = n;
        else if (key == "width")
            sc.nWidth = n;
        else if (key == "height")
            sc.nHeight = n;
        else if (key == "background")
            sc.nBackground = n;
        else
            sc.nSeed = static_cast<std::uint32_t>(n);
    }
    else if (key == "noise")
    {
        if (!ToDouble(value, v[0]) || v[0] < 0)
            return bad("not a non-negative number");
        sc.dNoise = v[0];
    }
    else if (key == "claim")
    {
        // No range is imposed, since DoOpen uses a claimed side only when it is above 0; claim=0,0
        // thus takes the claim back.
        std::vector<std::string_view> p = SplitList(value);
        if (p.size() != 2 || !ToInt(p[0], s.nClaimWidth) || !ToInt(p[1], s.nClaimHeight))
            return bad("not W,H");
    }
    else if (key == "preview")
    {
        std::vector<std::string_view> p = SplitList(value);
        // Parsed into locals, so a refused value leaves the old preview size. Both sides must be
        // zero or both positive, a rule ModeFrame relies on when it tests the width alone.
        int w = 0, h = 0;
        if (p.size() != 2 || !ToInt(p[0], w) || !ToInt(p[1], h) || w < 0 || h < 0 || w > 16384 || h > 16384 ||
            (w == 0) != (h == 0))
            return bad("not W,H (0,0 for none)");
        s.nPreviewWidth = w;
        s.nPreviewHeight = h;
    }
    else if (key == "order")
    {
        std::string o(value);
        // Sorting reduces each valid order to the same text: "ifr" becomes "fir" and passes, while
        // "rff" becomes "ffr" and is refused, as are missing or extra letters.
        std::string sorted = o;
        std::sort(sorted.begin(), sorted.end());
        if (sorted != "fir")
            return bad("not an order of the letters r, f and i");
        s.strOrder = o;
    }
    else if (key == "flipmap")
    {
        if (value != "yx" && value != "xy")
            return bad("not yx or xy");
        s.bFlip1IsY = value == "yx";
    }
    else if (key == "reopen")
    {
        if (value == "always")
            s.reopen = OpenWhileOpen::AlwaysReopen;
        else if (value == "mode")
            s.reopen = OpenWhileOpen::ReopenOnOtherMode;
        else if (value == "keep")
            s.reopen = OpenWhileOpen::KeepOpen;
        else
            return bad("not always, mode or keep");
    }
    else if (key == "file")
    {
        // Nothing is read here. A path that does not work shows up as an error from Open or
        // CaptureFrame.
        s.source = Settings::SourceFile;
        s.strFile = value;
    }
    else if (key == "raw")
    {
        // Split from the right so that the path may hold commas: in "a,b.raw,640,480" the last
        // comma is at 11 and the one before at 7, which leaves "a,b.raw" as the path, 640 as the
        // width and 480 as the height.
        std::size_t k = value.rfind(',');
        std::size_t k2 = k == std::string_view::npos ? k : value.rfind(',', k - 1);
        if (k2 == std::string_view::npos || !ToInt(Trim(value.substr(k2 + 1, k - k2 - 1)), s.nRawWidth) ||
            !ToInt(Trim(value.substr(k + 1)), s.nRawHeight))
            return bad("not PATH,W,H");
        s.source = Settings::SourceRaw;
        s.strFile = Trim(value.substr(0, k2));
    }
    else if (key == "gradient")
    {
        if (!ToDoubles(value, 2, 2, v))
            return bad("not DX,DY");
        sc.dGradientX = v[0];
        sc.dGradientY = v[1];
    }
    else if (key == "glare")
    {
        if (!ToDoubles(value, 4, 4, v) || v[2] <= 0)
            return bad("not X,Y,RADIUS,AMOUNT");
        sc.dGlareX = v[0];
        sc.dGlareY = v[1];
        sc.dGlareRadius = v[2];
        // The cast drops a fraction, so 12.9 becomes 12; shadow deltas and shape greys are treated
        // the same way.
        sc.nGlare = static_cast<int>(v[3]);
    }
    else if (key == "shadow")
    {
        if (!ToDoubles(value, 5, 5, v))
            return bad("not X0,Y0,X1,Y1,DELTA");
        // Each shadow item adds one more, as each shape item does; clear_shapes empties both
        // lists.
        sc.shadows.push_back({v[0], v[1], v[2], v[3], static_cast<int>(v[4])});
    }
    else if (key == "circle" || key == "ring" || key == "cross" || key == "ell" || key == "rect")
    {
        TestShape shape;
        shape.kind = key == "circle" ? TestShape::Circle
                     : key == "ring" ? TestShape::Ring
                     : key == "cross" ? TestShape::Cross
                     : key == "ell"   ? TestShape::Ell
                                      : TestShape::Rect;
        // A circle has X, Y and a size, the other shapes a fourth number, and the grey may follow.
        // The default grey is put in its slot before parsing, so it survives when left out:
        // "circle=100,80,40" keeps it in v[3], "circle=100,80,40,200" overwrites it with 200.
        const std::size_t nNeed = shape.kind == TestShape::Circle ? 3 : 4;
        v[nNeed] = shape.grey;
        if (!ToDoubles(value, nNeed, nNeed + 1, v) || v[2] <= 0)
            return bad("wrong shape values");
        shape.x = v[0];
        shape.y = v[1];
        shape.a = v[2];
        shape.b = nNeed == 4 ? v[3] : 0.0;
        shape.grey = static_cast<int>(v[nNeed]);
        // Order matters to the find controls, which report the first circle or ring in the list.
        sc.shapes.push_back(shape);
    }
    else if (key == "fail" || key == "throw")
    {
        std::vector<std::string_view> p = SplitList(value);
        const int op = FindOp(p[0]);
        // Defaults for what is left out: "fail=Open" fails the next Open with code 1,
        // "fail=Open,2,7" the next two with code 7, and "fail=Open,0" cancels what is pending.
        int count = 1, code = 1;
        if (op < 0)
            return bad("not an operation name");
        if (p.size() > (key == "fail" ? 3u : 2u) || (p.size() > 1 && (!ToInt(p[1], count) || count < 0)) ||
            (p.size() > 2 && !ToInt(p[2], code)))
            return bad("not OP[,COUNT[,CODE]]");
        if (key == "fail")
        {
            // The new count replaces what was left of the old one; the two are not added.
            s.inject[op].nFail = count;
            s.inject[op].nCode = code;
        }
        else
            s.inject[op].nThrow = count;
    }
    else if (key == "inspect")
    {
        // Only the first comma separates, so "inspect=0,A,B" gives 0 and the text "A,B". Without a
        // comma the text is emptied.
        std::size_t k = value.find(',');
        if (!ToInt(Trim(value.substr(0, k)), s.nInspect))
            return bad("not N[,TEXT]");
        s.strInspectText = k == std::string_view::npos ? std::string() : std::string(value.substr(k + 1));
    }
    else if (key == "find")
    {
        if (value == "none")
            s.find = Settings::FindNone;
        else
        {
            if (!ToDoubles(value, 3, 3, v))
                return bad("not X,Y,SIZE or none");
            s.find = Settings::FindFixed;
            s.dFindX = v[0];
            s.dFindY = v[1];
            s.dFindSize = v[2];
        }
    }
    else if (key == "configure")
    {
        // With one number the changed flag keeps its earlier value.
        std::vector<std::string_view> p = SplitList(value);
        if (p.size() > 2 || !ToInt(p[0], s.nConfigure) || (p.size() == 2 && !ToBool(p[1], s.bConfigureChanged)))
            return bad("not N[,CHANGED]");
    }
    else
    {
        strError = "unknown test camera setting \"" + std::string(key) + "\"";
        return false;
    }
    return true;
}

// Takes items split by semicolons or newlines and stops at the first bad one; the items before it
// stay in effect. The mutex must be held, except while Global() is still building the state.
bool ApplySettings(State& st, std::string_view text, std::string& strError)
{
    bool ok = true;
    while (ok && !text.empty())
    {
        std::size_t k = text.find_first_of(";\n");
        std::string_view item = Trim(text.substr(0, k));
        text.remove_prefix(k == std::string_view::npos ? text.size() : k + 1);
        // A comment runs only to the next separator, and a semicolon is one: "# wide; width=800"
        // still sets the width.
        if (item.empty() || item.front() == '#')
            continue;
        // The first equals sign separates, so a value may contain others.
        std::size_t eq = item.find('=');
        std::string_view key = Trim(item.substr(0, eq));
        std::string_view value = eq == std::string_view::npos ? std::string_view() : Trim(item.substr(eq + 1));
        ok = ApplyItem(st, key, value, eq != std::string_view::npos, strError);
    }
    // Done on failure too, since earlier items may have changed the picture. It also means that
    // any settings call, even an empty one, makes an image file be read again.
    st.bFrameValid = false;
    return ok;
}

// ---- frames ----

// The frame to serve, in the camera's own orientation (state locked).
bool EnsureFrame(State& st, bool bNewCapture, std::string& strError)
{
    Settings& s = st.settings;
    // Only a capture asks for new noise; Open is content with a frame that is already there.
    const bool bRedraw = s.source == Settings::SourceScene && s.bNoisePerFrame && bNewCapture;
    if (st.bFrameValid && !bRedraw)
        return true;
    if (s.source == Settings::SourceScene)
    {
        // The seed is shifted in a copy, so that the shifts do not add up: with seed 7, frame 3 is
        // drawn with 10 and frame 4 with 11.
        TestScene scene = s.scene;
        if (s.bNoisePerFrame)
            scene.nSeed += st.nFrameNo;
        st.frame = RenderTestScene(scene);
        st.nFrameWidth = scene.nWidth;
        st.nFrameHeight = scene.nHeight;
    }
    else if (!LoadGreyImage(s.strFile, s.source == Settings::SourceRaw ? s.nRawWidth : 0,
                            s.source == Settings::SourceRaw ? s.nRawHeight : 0, st.frame, st.nFrameWidth,
                            st.nFrameHeight, strError))
    {
        // Left invalid, so the next Open or capture tries the file again.
        st.bFrameValid = false;
        return false;
    }
    st.bFrameValid = !st.frame.empty();
    if (!st.bFrameValid)
        strError = "the test scene has no pixels";
    return st.bFrameValid;
}

// The frame as the mode delivers it: in ModePreview resampled (nearest pixel)
// to the preview size when one is set.
const std::uint8_t* ModeFrame(State& st, std::int32_t nMode, std::int32_t& nWidth, std::int32_t& nHeight)
{
    // Needs a valid frame, so EnsureFrame must have succeeded first. The result points into the
    // shared state and holds only while the caller keeps the mutex.
    const Settings& s = st.settings;
    if (nMode != ModePreview || s.nPreviewWidth <= 0)
    {
        nWidth = st.nFrameWidth;
        nHeight = st.nFrameHeight;
        return st.frame.data();
    }
    nWidth = s.nPreviewWidth;
    nHeight = s.nPreviewHeight;
    st.preview.resize(FrameBytes(nWidth, nHeight));
    for (std::int32_t i = 0; i < nHeight; ++i)
    {
        // Integer division picks the source row and stays below the frame height: from 480 rows to
        // 120, row 1 reads row 4 and row 119 reads row 476. Columns work the same way.
        const std::size_t si = std::size_t(i) * std::size_t(st.nFrameHeight) / std::size_t(nHeight);
        for (std::int32_t j = 0; j < nWidth; ++j)
        {
            const std::size_t sj = std::size_t(j) * std::size_t(st.nFrameWidth) / std::size_t(nWidth);
            st.preview[std::size_t(i) * nWidth + j] = st.frame[si * std::size_t(st.nFrameWidth) + sj];
        }
    }
    return st.preview.data();
}

// Counts down an injected failure; true when this call is to fail.
bool TakeFail(Settings& s, Op op, int& nCode)
{
    // nCode is written only when the answer is true, so a caller's 0 still means success
    // afterwards.
    if (s.inject[op].nFail <= 0)
        return false;
    --s.inject[op].nFail;
    nCode = s.inject[op].nCode;
    return true;
}

// Counts down an injected exception; true when this call is to meet one.
bool TakeThrow(State& st, Op op)
{
    // The lock ends with this function, so the caller throws without holding the mutex.
    std::lock_guard lock(st.mutex);
    if (st.settings.inject[op].nThrow <= 0)
        return false;
    --st.settings.inject[op].nThrow;
    return true;
}

// The exports' boundary: a pending exception is raised inside (or, with
// escape=1, let out), then the call's line is logged.
template <class R, class Body>
R Run(Op op, R failure, std::string& line, Body body)
{
    // The line is taken by reference because the body may complete it with its result, as
    // ConfigureCamera does; it is therefore logged after the body has run. Body runs without the
    // mutex and takes it itself.
    State& st = Global();
    bool bEscape = false;
    auto call = [&]() -> R {
        if (TakeThrow(st, op))
            throw std::runtime_error(std::string("test camera: exception in ") + kOpNames[op]);
        return body();
    };
    {
        // Copied under a short lock of its own: TakeThrow, the body and AppendLog each lock the
        // mutex again.
        std::lock_guard lock(st.mutex);
        bEscape = st.settings.bEscape;
    }
    if (bEscape)
    {
        try
        {
            R r = call();
            AppendLog(line);
            return r;
        }
        catch (...)
        {
            AppendLog(line + " -> exception");
            throw;
        }
    }
    // The returned value cannot tell an exception from a body that returned the failure value
    // itself, so this flag is set only once the body has come back.
    bool bDone = false;
    R r = CameraBoundary(failure, nullptr, kUnknownException, ErrorTextPlacement::Append, [&] {
        R x = call();
        bDone = true;
        return x;
    });
    if (!bDone)
        line += " -> exception";
    // Logging has its own boundary, so an exception in it does not replace the result already held
    // in r.
    CameraBoundary(0, [&] {
        AppendLog(line);
        return 0;
    });
    return r;
}

// Stands behind m_pDevice from DoOpen to DoClose; DoIsConnected takes a null pointer as not
// connected.
struct TestDevice
{
    unsigned nOpens = 0;
};

// With bKitTransforms off, DoCaptureFrame applies rotation, flip and inversion itself from the
// settings of that moment; the two places have to be changed together.
CameraKitRules TestCameraRules(std::int32_t nKind, OpenWhileOpen reopen)
{
    CameraKitRules rules;
    rules.nKind = nKind;
    rules.openWhileOpen = reopen;
    rules.szNoFrameVariables = "Test camera: no frame variables.";
    // The order and mirror mapping are settings that may change between captures.
    rules.bKitTransforms = false;
    return rules;
}

// The device code on the kit; the public operations only add the call log
// and the escaping exceptions of a broken plug-in around the kit's.
class CKVRCamera : public CKVRCameraBase
{
public:
    CKVRCamera(std::int32_t nKind, OpenWhileOpen reopen) : CKVRCameraBase(TestCameraRules(nKind, reopen)) {}

    // The kind table's columns say which controls a camera of this kind serves.
    const CameraKindInfo& Kind() const
    {
        // A kind that is not in the table gets a default-made entry, so callers need no null
        // check.
        static const CameraKindInfo kNone{};
        const CameraKindInfo* pKind = FindCameraKind(m_nCameraType);
        return pKind != nullptr ? *pKind : kNone;
    }

    ~CKVRCamera() override
    {
        // An exception leaving a destructor ends the program, so the log call is wrapped.
        // CloseDevice is called here because this class's DoClose can no longer be reached once
        // the base class destructor runs.
        CameraBoundary(0, [&] {
            AppendLog("Destroy");
            return 0;
        });
        CloseDevice();
    }

    std::int32_t Open(std::int32_t nMode, const char* szCameraId, std::string* pstrError) override
    {
        return Logged(OpOpen, "Open mode=" + std::to_string(nMode) + " id=" + Quote(szCameraId),
                      [&] { return CKVRCameraBase::Open(nMode, szCameraId, pstrError); });
    }

    std::int32_t Close(std::string* pstrError) override
    {
        {
            // The inner block ends the lock before Logged, which takes the same mutex. The failure
            // is only remembered here; DoClose reports it.
            State& st = Global();
            std::lock_guard lock(st.mutex);
            int nCode = 0;
            if (TakeFail(st.settings, OpClose, nCode))
                m_nCloseFailure = nCode;
        }
        return Logged(OpClose, "Close", [&] { return CKVRCameraBase::Close(pstrError); });
    }

    std::int32_t IsConnected(std::string* pstrError) override
    {
        return Logged(OpIsConnected, "IsConnected", [&] { return CKVRCameraBase::IsConnected(pstrError); });
    }

    std::int32_t SetShutter(std::int32_t nShutter, std::string* pstrError) override
    {
        return Logged(OpSetShutter, "SetShutter value=" + std::to_string(nShutter),
                      [&] { return CKVRCameraBase::SetShutter(nShutter, pstrError); });
    }

    std::int32_t ReadShutter() override
    {
        return Logged(OpReadShutter, "ReadShutter", [&] { return CKVRCameraBase::ReadShutter(); });
    }

    std::int32_t CaptureFrame(std::int32_t* pnWidth, std::int32_t* pnHeight, std::uint8_t** ppPixels,
                              std::string* pstrError) override
    {
        // Built before the call, because the capture writes through these pointers; the line shows
        // what the caller passed in.
        std::string line =
            pnWidth == nullptr || pnHeight == nullptr || ppPixels == nullptr
                ? std::string("CaptureFrame in=none")
                : Fmt("CaptureFrame in=%dx%d buffer=%s", *pnWidth, *pnHeight, *ppPixels ? "set" : "null");
        return Logged(OpCaptureFrame, std::move(line),
                      [&] { return CKVRCameraBase::CaptureFrame(pnWidth, pnHeight, ppPixels, pstrError); });
    }

    std::int32_t Control(std::int32_t nCode, std::intptr_t nParam, std::intptr_t nParam2) override
    {
        // For these codes the parameter is an address, which differs from run to run; logging only
        // "ptr" or "null" keeps logs comparable.
        const bool bPointer = nCode == Inspect || nCode == FindFiducial || nCode == FindPartialFiducial;
        std::string line = "Control code=" + std::to_string(nCode) + " param=" +
                           (bPointer ? std::string(nParam != 0 ? "ptr" : "null") : std::to_string(nParam)) +
                           " param2=" + std::to_string(nParam2);
        return Logged(OpControl, std::move(line), [&] { return CKVRCameraBase::Control(nCode, nParam, nParam2); });
    }

private:
    // One public call: its log line, which the device code completes.
    template <class Call> std::int32_t Logged(Op op, std::string line, Call call)
    {
        // With escape on, a pending exception is thrown right here, outside the kit. Otherwise the
        // call goes to the kit, and Enter throws later inside the device code.
        State& st = Global();
        bool bEscape = false;
        {
            std::lock_guard lock(st.mutex);
            bEscape = st.settings.bEscape;
        }
        if (bEscape && TakeThrow(st, op))
        {
            AppendLog(line + " -> exception");
            throw std::runtime_error(std::string("test camera: exception in ") + kOpNames[op]);
        }
        // The device code appends to this local string through m_pLine, which is therefore valid
        // only during the call and is cleared right after it.
        m_pLine = &line;
        m_bThrew = false;
        const std::int32_t r = call();
        m_pLine = nullptr;
        // If the device code noted a result, the line already has its arrow. If the kit answered
        // without reaching the device code, the return value is added here.
        if (m_bThrew)
            line += " -> exception";
        else if (line.find(" -> ") == std::string::npos)
            line += " -> " + std::to_string(r);
        CameraBoundary(0, [&] {
            AppendLog(line);
            return 0;
        });
        return r;
    }

    // An injected exception meets the device code here, inside the kit's boundary.
    void Enter(Op op)
    {
        // TakeThrow locks the mutex, so each device method calls this before taking its own lock.
        if (TakeThrow(Global(), op))
            throw std::runtime_error(std::string("test camera: exception in ") + kOpNames[op]);
    }

    void Note(const std::string& text)
    {
        // Outside a public call, as when the destructor closes the device, there is no line and
        // the text is dropped.
        if (m_pLine != nullptr)
            *m_pLine += text;
    }

    // The exception does not reach Logged, so this flag is how it learns that one happened.
    void OnException(CameraOp) override { m_bThrew = true; }

    std::int32_t DoOpen(std::int32_t nMode, const char* szCameraId, std::string& strError) override
    {
        Enter(OpOpen);
        State& st = Global();
        std::lock_guard lock(st.mutex);
        Settings& s = st.settings;
        int nCode = 0;
        std::string strWhy;
        // The identifier is checked first, so an Open refused for lacking one does not use up an
        // injected failure.
        if (s.bRequireId && (szCameraId == nullptr || *szCameraId == '\0'))
            nCode = CameraNoIdentifier;
        else if (TakeFail(s, OpOpen, nCode))
            PutErrorText(&strError, s.strErrorText, ErrorTextPlacement::Append);
        else if (!EnsureFrame(st, false, strWhy))
        {
            PutErrorText(&strError, "Test camera: " + strWhy, ErrorTextPlacement::Append);
            nCode = 1;
        }
        if (nCode != 0)
        {
            Note(" -> " + std::to_string(nCode));
            return nCode;
        }
        // Opening again without a close in between keeps the device there is.
        if (m_pDevice == nullptr)
            m_pDevice = new TestDevice;
        ++static_cast<TestDevice*>(m_pDevice)->nOpens;
        m_nMode = nMode;
        // Called for the sizes alone; they depend on the mode when a preview size is set.
        std::int32_t nWidth = 0, nHeight = 0;
        ModeFrame(st, nMode, nWidth, nHeight);
        m_nWidth = s.nClaimWidth > 0 ? s.nClaimWidth : nWidth;
        m_nHeight = s.nClaimHeight > 0 ? s.nClaimHeight : nHeight;
        m_strName = !s.strName.empty() ? s.strName : (szCameraId != nullptr ? szCameraId : "");
        if (s.nShutter != 0)
            m_nShutter = s.nShutter;
        Note(Fmt(" -> 0 size=%dx%d shutter=%d", m_nWidth, m_nHeight, m_nShutter));
        return 0;
    }

    // Also reached from Open (a camera opened again) and the destructor;
    // only a public Close takes an injected failure.
    std::int32_t DoClose(std::string& strError) override
    {
        // Cleared before Enter can throw, so that the failure is not left over for a later close
        // made by the kit or the destructor.
        const int nCode = std::exchange(m_nCloseFailure, 0);
        Enter(OpClose);
        if (nCode != 0)
        {
            State& st = Global();
            std::lock_guard lock(st.mutex);
            PutErrorText(&strError, st.settings.strErrorText, ErrorTextPlacement::Append);
        }
        // The device is released even when a failure is reported, so the camera is closed either
        // way.
        m_nMode = 0;
        delete static_cast<TestDevice*>(m_pDevice);
        m_pDevice = nullptr;
        return nCode;
    }

    std::int32_t DoIsConnected(std::string&) override
    {
        Enter(OpIsConnected);
        return m_nMode != 0 && m_pDevice != nullptr ? 1 : 0;
    }

    std::int32_t DoSetShutter(std::int32_t nShutter, std::string& strError) override
    {
        Enter(OpSetShutter);
        State& st = Global();
        std::lock_guard lock(st.mutex);
        int nCode = 0;
        if (TakeFail(st.settings, OpSetShutter, nCode))
        {
            PutErrorText(&strError, st.settings.strErrorText, ErrorTextPlacement::Append);
            Note(" -> " + std::to_string(nCode));
            return nCode;
        }
        // Reached only when no failure was injected; a failed call leaves both the camera's and
        // the device's value as they were.
        m_nShutter = nShutter;
        st.settings.nShutter = nShutter; // the device now reports it
        Note(Fmt(" -> 0 shutter=%d", m_nShutter));
        return 0;
    }

    std::int32_t DoReadShutter() override
    {
        Enter(OpReadShutter);
        State& st = Global();
        std::lock_guard lock(st.mutex);
        // The value is in the shared settings, so a shutter set through another camera or by the
        // shutter setting is seen here.
        if (st.settings.nShutter != 0)
            m_nShutter = st.settings.nShutter;
        Note(" -> " + std::to_string(m_nShutter));
        return m_nShutter;
    }

    std::int32_t DoCaptureFrame(CCameraFrame& frame, std::string& strError) override
    {
        Enter(OpCaptureFrame);
        State& st = Global();
        std::lock_guard lock(st.mutex);
        Settings& s = st.settings;
        auto fail = [&](int nCode, const std::string& text) {
            PutErrorText(&strError, text, ErrorTextPlacement::Append);
            Note(" -> " + std::to_string(nCode));
            return nCode;
        };
        // DoClose sets the mode to 0. This refusal comes before TakeFail, so it does not use up an
        // injected failure.
        if (m_nMode == 0)
            return fail(1, "Test camera is not open.");
        int nCode = 0;
        if (TakeFail(s, OpCaptureFrame, nCode))
            return fail(nCode, s.strErrorText);
        // Injected failures return before this, so they do not shift the noise of the frames that
        // follow.
        ++st.nFrameNo;
        // Answered before EnsureFrame, so it works even when no picture can be made.
        if (s.bZeroSize)
        {
            frame.SetSize(0, 0);
            Note(" -> 0 out=0x0");
            return 0;
        }
        std::string strWhy;
        if (!EnsureFrame(st, true, strWhy))
            return fail(1, "Test camera: " + strWhy);

        // A USB camera takes only as many rows as the station asked for.
        std::int32_t nWidth = 0, nRows = 0;
        const std::uint8_t* pSource = ModeFrame(st, m_nMode, nWidth, nRows);
        // With 480 rows at hand and m_nHeight at 240, the first 240 are delivered. m_nHeight comes
        // from Open, so a claimed height counts here too.
        if (Kind().bScanLineLimit && m_nHeight > 0 && m_nHeight < nRows)
            nRows = m_nHeight;
        const std::size_t nBytes = FrameBytes(nWidth, nRows);
        // Worked out before PrepareBuffer changes the frame; it only serves the log, which says
        // whether the caller's buffer was large enough to be used again.
        const bool bNew = frame.Pixels() == nullptr || FrameBytes(frame.Width(), frame.Height()) < nBytes;

        FrameResult fr = frame.PrepareBuffer(nBytes, FrameBufferRule::AtLeast);
        if (fr != FrameOk)
            return fail(1, std::string("Test camera: ") + FrameResultText(fr) + ".");
        // Rows lie one after another without padding, so the first nBytes are exactly the first
        // nRows rows.
        std::memcpy(frame.Pixels(), pSource, nBytes);
        frame.SetSize(nWidth, nRows);
        FrameTransform how;
        std::snprintf(how.szOrder, sizeof how.szOrder, "%s", s.strOrder.c_str());
        how.bFlip1IsFlipY = s.bFlip1IsY;
        if (ApplyFrameTransform(frame, m_nRotation, m_nFlip, m_bInvert, how) != FrameOk)
            return fail(1, std::string("Test camera: ") + FrameResultText(FrameNoMemory) + ".");
        // The sizes are read from the frame after the transform, so the log shows what the caller
        // receives.
        Note(Fmt(" -> 0 out=%dx%d buffer=%s", frame.Width(), frame.Height(), bNew ? "new" : "reused"));
        return 0;
    }

    std::int32_t DoControl(std::int32_t nCode, std::intptr_t nParam, std::intptr_t) override
    {
        Enter(OpControl);
        State& st = Global();
        std::lock_guard lock(st.mutex);
        Settings& s = st.settings;
        // Stays 0 for an unknown code and for a control that this kind of camera does not serve.
        std::int32_t r = 0;
        std::string extra;
        switch (nCode)
        {
        case AutoFocus:
            r = s.nAutoFocus;
            break;
        case Inspect:
            if (Kind().bInCameraBlob)
            {
                r = s.nInspect;
                // nParam must be the address of a std::string owned by the caller; it is written
                // only when the result is 0.
                if (r == 0 && nParam != 0)
                    reinterpret_cast<std::string*>(nParam)->assign(s.strInspectText);
            }
            break;
        case FindFiducial:
        case FindPartialFiducial:
            if (Kind().bInCameraFind && nParam != 0)
            {
                // Starts from the fixed point. FindFromScene replaces it with the first circle or
                // ring, and FindNone leaves bFound false, so the caller's point is not touched and
                // the result is 0.
                double x = s.dFindX, y = s.dFindY, size = s.dFindSize;
                bool bFound = s.find == Settings::FindFixed;
                if (s.find == Settings::FindFromScene)
                    for (const TestShape& shape : s.scene.shapes)
                        if (shape.kind == TestShape::Circle || shape.kind == TestShape::Ring)
                        {
                            // The shape's a is a diameter. For 40 the radius is 20, which
                            // FindFiducial reports as the size; FindPartialFiducial reports the
                            // area, about 1256.6.
                            const double radius = shape.a / 2.0;
                            x = shape.x;
                            y = shape.y;
                            size = nCode == FindFiducial ? radius : std::numbers::pi * radius * radius;
                            bFound = true;
                            break;
                        }
                if (bFound)
                {
                    reinterpret_cast<CKVRPoint*>(nParam)->Create(x, y, size);
                    r = 1;
                    extra = Fmt(" point=%g,%g,%g", x, y, size);
                }
            }
            break;
        case SetLight:
            if (Kind().bLightButton)
            {
                // The light is in the shared state, so it is common to all cameras and outlasts
                // the one that switched it.
                st.bLight = nParam != 0;
                extra = st.bLight ? " light=on" : " light=off";
            }
            break;
        case ToggleLight:
            if (Kind().bLightButton)
            {
                st.bLight = !st.bLight;
                extra = st.bLight ? " light=on" : " light=off";
            }
            break;
        default:
            break;
        }
        Note(" -> " + std::to_string(r) + extra);
        return r;
    }

    std::string* m_pLine = nullptr;
    bool m_bThrew = false;
    // Code for the next DoClose to return, set by a public Close; 0 means no failure.
    int m_nCloseFailure = 0;
};
} // namespace

// The test camera poses as any kind.
KVR_CAMERA_PLUGIN(KindFireWire, KindEthernet, KindUSB, KindGigE, KindUSB_ICB, KindiVu, KindGigE_ST, KindCognex);

KVR_CAMERA_EXPORT IKVRCamera* CreateCamera()
{
    State& st = Global();
    std::int32_t nKind = 0;
    OpenWhileOpen reopen = OpenWhileOpen::AlwaysReopen;
    {
        // Copied in a block of its own, since Run locks the same mutex.
        std::lock_guard lock(st.mutex);
        nKind = st.settings.nKind;
        reopen = st.settings.reopen;
    }
    std::string line = "CreateCamera kind=" + std::to_string(nKind);
    // The camera is made with new and belongs to the caller. An exception that is not let out
    // gives null.
    return Run(OpCreateCamera, static_cast<IKVRCamera*>(nullptr), line,
               [&]() -> IKVRCamera* { return new CKVRCamera(nKind, reopen); });
}

KVR_CAMERA_EXPORT std::int32_t ConfigureCamera(bool* pbChanged, std::string* pstrCameraId, const char* szProfileName,
                                               std::int32_t nReserved)
{
    std::string line = "ConfigureCamera profile=" + Quote(szProfileName) +
                       " id=" + Quote(pstrCameraId != nullptr ? pstrCameraId->c_str() : nullptr) +
                       " reserved=" + std::to_string(nReserved);
    return Run(OpConfigureCamera, std::int32_t(CameraConfigFailed), line, [&]() -> std::int32_t {
        State& st = Global();
        std::lock_guard lock(st.mutex);
        Settings& s = st.settings;
        int nCode = 0;
        // A missing profile name is answered first and uses up no injected failure; an injected
        // failure in turn goes before the configured result.
        if (szProfileName == nullptr || *szProfileName == '\0')
            nCode = CameraNoIdentifier;
        else if (!TakeFail(s, OpConfigureCamera, nCode))
            nCode = s.nConfigure;
        bool bChanged = false;
        // Written only on success with the changed flag set; in other cases the caller's variable
        // keeps its value. The log shows changed=0 when there was no pointer to write to.
        if (nCode == 0 && s.bConfigureChanged && pbChanged != nullptr)
            *pbChanged = bChanged = true;
        line += " -> " + std::to_string(nCode) + (nCode == 0 ? Fmt(" changed=%d", bChanged ? 1 : 0) : "");
        return nCode;
    });
}

// Returns 0 when all items were applied and 1 otherwise, where the items before the bad one are
// already in effect. Null settings count as empty text. The call adds no line to the call log.
std::int32_t TestCamera_Configure(const char* szSettings, char* szError,
                                                            std::int32_t nErrorSize)
{
    return CameraBoundary(1, [&]() -> std::int32_t {
        State& st = Global();
        std::lock_guard lock(st.mutex);
        std::string strError;
        const bool ok = ApplySettings(st, szSettings != nullptr ? szSettings : "", strError);
        // The text is cut to fit and always terminated; on success the buffer receives an empty
        // string.
        if (szError != nullptr && nErrorSize > 0)
            std::snprintf(szError, static_cast<std::size_t>(nErrorSize), "%s", strError.c_str());
        return ok ? 0 : 1;
    });
}

// The pointer stays good until the next call of this function, which overwrites the copy; clearing
// the log or resetting does not touch it.
const char* TestCamera_GetCallLog()
{
    State& st = Global();
    std::lock_guard lock(st.mutex);
    CameraBoundary(0, [&] {
        st.logCopy = st.log;
        return 0;
    });
    return st.logCopy.c_str();
}

void TestCamera_ClearCallLog()
{
    State& st = Global();
    std::lock_guard lock(st.mutex);
    st.log.clear();
}

// Goes back to the built-in defaults, not to the settings from the environment, which are read
// only once. Cameras already open stay open with their mode, size and shutter, and a log file on
// disk is kept.
void TestCamera_Reset()
{
    State& st = Global();
    std::lock_guard lock(st.mutex);
    st.settings = Settings();
    st.log.clear();
    st.frame.clear();
    st.bFrameValid = false;
    st.nFrameNo = 0;
    st.bLight = false;
}
