// Command line of smartcam-sim.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "Datagram.h"
#include "Simulator.h"

namespace smartcam
{

// Serves both as the answer to --help and as the tail of the unknown-option message.
const char* const kUsage =
    "usage: smartcam-sim [options]\n"
    "  --bind ADDR             address of every camera socket (127.0.0.1)\n"
    "  --discovery-bind ADDR   address of the datagram socket (as --bind)\n"
    "  --discovery-port N      look-up and set-up datagrams (19990; 0 = any free)\n"
    "  --modbus-port N         Modbus/TCP (502)\n"
    "  --frame-port N          frames (20000)\n"
    "  --inspection-port N     inspection exchange (20001)\n"
    "  --control-port N        control socket on 127.0.0.1 (0 = any free)\n"
    "  --name TEXT             camera name (ppvs)\n"
    "  --mac XX:XX:XX:XX:XX:XX hardware address (02:50:50:56:53:01)\n"
    "  --ip ADDR --netmask ADDR --gateway ADDR   reported settings\n"
    "  --product-id TEXT --version TEXT --inspection TEXT\n"
    "  --mode inspect|evaluate|teach|idle   --in-use 0|1   --system-error 0|1\n"
    "  --suggest-host N        host part of the address offered by \"GTIP\" (200)\n"
    "  --slot N                inspection slot running at start (0)\n"
    "  --inspection-dir DIR    where uploaded inspections are written\n"
    "  --images DIR            send the files of DIR in name order instead of drawing\n"
    "  --format jpeg|bmp       drawn frames' encoding (jpeg)\n"
    "  --size WxH              drawn frames' size (1280x1024)\n"
    "  --quality N             JPEG quality (90)\n"
    "  --mark circle|cross|L|ring|cycle   (circle)\n"
    "  --mark-size PX          width of the mark's box (80)\n"
    "  --mark-at ROW,COL       centre of the mark (random inside the frame)\n"
    "  --seed N                random positions' seed (1)\n"
    "  --background G --ink G  grey levels (200, 30)\n"
    "  --exposure-us N         exposure at start (10000)\n"
    "  --slow-ms N             delay of a slow frame (6000)\n"
    "  --restart-ms N          time a restart stays down (1000)\n"
    "  --fault NAME            switch a fault on (repeatable): no-discovery never-ready\n"
    "                          drop-frame bad-header truncated slow-frame restart\n"
    "                          info-fails start-fails keep-name double-reply\n"
    "                          modbus-silent bad-echo no-suggest no-set\n"
    "  --log FILE              also append every line to FILE\n";

namespace
{

// An empty text is refused first because strtol would return 0 with pEnd on the terminating zero,
// which looks like a good number. errno is cleared so that an older error is not taken for an
// overflow. n may be changed even when the result is false, so callers use it only after true.
bool ToInt(const std::string& s, long nMin, long nMax, long& n)
{
    if (s.empty())
        return false;
    char* pEnd = nullptr;
    errno = 0;
    n = std::strtol(s.c_str(), &pEnd, 10);
    return errno == 0 && *pEnd == 0 && n >= nMin && n <= nMax;
}

// inet_pton takes only the dotted form with four numbers, so host names are refused here. The
// simulator later converts these texts without checking the result again.
bool IsAddress(const std::string& s)
{
    in_addr a{};
    return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

} // namespace

// Works through the arguments in pairs of key and value, storing each value in o as it goes. On
// false, strError holds what to show and o may already carry the earlier options, so it should not
// be used. Asking for help also returns false, with the usage text as the message. A repeated
// option overrides the earlier one, except --fault, which adds up.
bool ParseOptions(int argc, char** argv, Options& o, std::string& strError)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string key = argv[i];
        if (key == "--help" || key == "-h")
        {
            strError = kUsage;
            return false;
        }
        // Apart from help, every option takes a value. An unknown word at the end of the line
        // therefore stops here too, before its name has been compared with anything, which is why
        // the message allows for both.
        if (i + 1 >= argc)
        {
            strError = key + ": needs a value (or is unknown)";
            return false;
        }
        const std::string v = argv[++i];
        long n = 0;
        // Records the message and returns false, so that a check can be written as "condition ||
        // bad(...)" and give its result and its error in one expression. The helpers below capture
        // key, v and n by reference and are good for this round of the loop only.
        auto bad = [&](const char* what)
        {
            strError = key + " " + v + ": " + what;
            return false;
        };
        // 0 is accepted: it asks the system for any free port, and the simulator reads back the
        // one it got.
        auto port = [&](uint16_t& p)
        {
            if (!ToInt(v, 0, 65535, n))
                return bad("not a port number");
            p = static_cast<uint16_t>(n);
            return true;
        };
        auto number = [&](int& dst, long nMin, long nMax)
        {
            // The temporary string lives until bad returns, and bad has copied the text into
            // strError by then.
            if (!ToInt(v, nMin, nMax, n))
                return bad(
                    ("not a number from " + std::to_string(nMin) + " to " + std::to_string(nMax)).c_str());
            dst = static_cast<int>(n);
            return true;
        };
        auto unsigned32 = [&](uint32_t& dst)
        {
            // The upper limit needs a long of 64 bits; it lets through the whole range of a
            // uint32_t.
            if (!ToInt(v, 0, 0xFFFFFFFFL, n))
                return bad("not a number");
            dst = static_cast<uint32_t>(n);
            return true;
        };
        // Two numbers in one range, separated by sep ("640x480", "60,80").
        auto twoNumbers = [&](char sep, long nMin, long nMax, int& a, int& b, const char* what)
        {
            // Splits at the first separator: "640x480" gives 640 and 480. A second separator stays
            // in the right part, where ToInt refuses it. Neither target is written unless both
            // numbers are good.
            const auto at = v.find(sep);
            long x = 0, y = 0;
            if (at == std::string::npos || !ToInt(v.substr(0, at), nMin, nMax, x) ||
                !ToInt(v.substr(at + 1), nMin, nMax, y))
                return bad(what);
            a = static_cast<int>(x);
            b = static_cast<int>(y);
            return true;
        };
        auto address = [&](std::string& dst)
        {
            if (!IsAddress(v))
                return bad("not a dotted IPv4 address");
            dst = v;
            return true;
        };
        auto flag = [&](bool& dst)
        {
            if (v != "0" && v != "1")
                return bad("not 0 or 1");
            dst = v == "1";
            return true;
        };
        bool ok = true;
        if (key == "--bind")
            ok = address(o.strBind);
        else if (key == "--discovery-bind")
            ok = address(o.strDiscoveryBind);
        else if (key == "--discovery-port")
            ok = port(o.nDiscoveryPort);
        else if (key == "--modbus-port")
            ok = port(o.nModbusPort);
        else if (key == "--frame-port")
            ok = port(o.nFramePort);
        else if (key == "--inspection-port")
            ok = port(o.nInspectionPort);
        else if (key == "--control-port")
            ok = port(o.nControlPort);
        else if (key == "--name")
            o.strName = v;
        else if (key == "--mac")
            ok = ParseMac(v, o.mac) || bad("not six hexadecimal bytes separated by \":\"");
        else if (key == "--ip")
            ok = address(o.strIP);
        else if (key == "--netmask")
            ok = address(o.strNetMask);
        else if (key == "--gateway")
            ok = address(o.strGateway);
        else if (key == "--product-id")
            o.strProductID = v;
        else if (key == "--version")
            o.strVersion = v;
        else if (key == "--inspection")
            o.strInspection = v;
        else if (key == "--mode")
        {
            // The value is stored even when it is refused, which does no harm because the check of
            // ok at the end of the round gives up the whole parse.
            ok = v == "inspect" || v == "evaluate" || v == "teach" || v == "idle" || bad("not a mode");
            o.strMode = v;
        }
        else if (key == "--in-use")
            ok = flag(o.bInUse);
        else if (key == "--system-error")
            ok = flag(o.bSystemError);
        else if (key == "--suggest-host")
            ok = number(o.nSuggestHost, 1, 0x7FFFFFFF);
        else if (key == "--slot")
            ok = number(o.nSlot, 0, 99);
        else if (key == "--inspection-dir")
            o.inspectionDir = v;
        else if (key == "--images")
            o.imagesDir = v;
        else if (key == "--format")
        {
            ok = v == "jpeg" || v == "bmp" || bad("not jpeg or bmp");
            o.bBmp = v == "bmp";
        }
        else if (key == "--size")
            ok = twoNumbers('x', 16, 8192, o.nWidth, o.nHeight, "not WxH with sides from 16 to 8192");
        else if (key == "--quality")
            ok = number(o.nQuality, 1, 100);
        else if (key == "--mark")
        {
            // "cycle" is not a kind of its own but a switch that makes the kind follow the frame
            // number, so it is handled before ParseMarkKind. A later "--mark ring" turns cycling
            // off again.
            o.bCycleMarks = v == "cycle";
            if (!o.bCycleMarks)
            {
                auto k = ParseMarkKind(v);
                ok = k || bad("not circle, cross, L, ring or cycle");
                if (k)
                    o.mark = *k;
            }
        }
        else if (key == "--mark-size")
            ok = number(o.nMarkSize, 4, 4096);
        else if (key == "--mark-at")
        {
            int r = 0, col = 0;
            // The limit of 8191 is the last row or column of the largest frame that --size allows.
            // Whether the point lies inside the chosen frame can only be checked after the loop.
            ok = twoNumbers(',', 0, 8191, r, col, "not ROW,COL");
            if (ok)
                o.markAt = std::make_pair(r, col);
        }
        else if (key == "--seed")
            ok = unsigned32(o.nSeed);
        else if (key == "--background")
            ok = number(o.nBackground, 0, 255);
        else if (key == "--ink")
            ok = number(o.nInk, 0, 255);
        else if (key == "--exposure-us")
            ok = unsigned32(o.nExposureUs);
        else if (key == "--slow-ms")
            ok = number(o.nSlowMs, 0, 600000);
        else if (key == "--restart-ms")
            ok = number(o.nRestartMs, 0, 600000);
        else if (key == "--fault")
        {
            // Only marks the switch. The simulator's constructor turns each marked one on for
            // good, until a control command changes it.
            auto f = ParseFault(v);
            ok = f || bad("not a fault switch");
            if (f)
                o.faults[static_cast<size_t>(*f)] = true;
        }
        else if (key == "--log")
            o.logFile = v;
        else
        {
            strError = key + ": unknown option\n" + kUsage;
            return false;
        }
        if (!ok)
            return false;
    }
    // Waits for the end of the loop because --size may follow --mark-at: "--mark-at 1100,50 --size
    // 1280x1200" is accepted in either order, since row 1100 is below 1200 and column 50 below
    // 1280.
    if (o.markAt && (o.markAt->first >= o.nHeight || o.markAt->second >= o.nWidth))
    {
        strError = "--mark-at lies outside the frame";
        return false;
    }
    return true;
}

} // namespace smartcam
