// smartcam-sim seen from its clients: datagrams, Modbus/TCP through libmodbus
// and as raw bytes, frames, and every fault switch.
#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "Datagram.h"
#include "SimHarness.h"

using namespace simtest;

namespace
{

// All-zero fields, used as the body of look-up requests: "DISC" is answered whatever address the
// body carries, while "FDIP" and "SETY" must name the camera's own MAC.
const std::string kDisc = "Name=,MAC=00:00:00:00:00:00,IP=0,NetMask=0,Gateway=0,";

// A datagram that ParseDatagram refuses gives an empty map. Looking a field up with [] then yields
// an empty string, so a bad reply shows as a failed comparison and not as a crash.
std::map<std::string, std::string> Fields(const Bytes& b)
{
    std::map<std::string, std::string> m;
    auto d = smartcam::ParseDatagram(b.data(), b.size());
    if (d)
        for (auto& [k, v] : d->fields)
            m[k] = v;
    return m;
}

// The socket is closed before the context is freed, because modbus_free leaves an open connection
// alone. unique_ptr does not call the deleter for null, so a failed modbus_new_tcp needs no check
// here.
struct ModbusDeleter
{
    void operator()(modbus_t* p) const
    {
        modbus_close(p);
        modbus_free(p);
    }
};
using Modbus = std::unique_ptr<modbus_t, ModbusDeleter>;

// Returns null when the context cannot be made or the connection fails, so callers have to test
// the result before they use it.
Modbus ConnectModbus(uint16_t nPort)
{
    Modbus mb(modbus_new_tcp("127.0.0.1", nPort));
    if (!mb)
        return mb;
    // 255 goes out as the unit byte, the same value that the raw requests further down carry in
    // byte 6.
    modbus_set_slave(mb.get(), 255);
    modbus_set_response_timeout(mb.get(), 2, 0);
    if (modbus_connect(mb.get()) != 0)
        mb.reset();
    return mb;
}

// The frame behind its header, as the plug-in reads it.
struct Frame
{
    Bytes header, data;
    bool bClosed = false;
    // The length is the first four bytes, high byte first: 0, 0, 0x12, 0x34 gives 4660. A header
    // shorter than that gives 0 instead of reading past its end.
    uint32_t Announced() const
    {
        return header.size() < 4 ? 0
                                 : (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) |
                                       (uint32_t{header[2]} << 8) | header[3];
    }
};

// Two reads, since the size of the data is known only from the complete header. nMs applies to
// each of them, so a call can take up to twice that, and a close during either one is reported
// through bClosed.
Frame ReadFrame(int fd, int nMs)
{
    Frame f;
    f.header = RecvFor(fd, 32, nMs, &f.bClosed);
    if (f.header.size() == 32)
        f.data = RecvFor(fd, f.Announced(), nMs, &f.bClosed);
    return f;
}

// Release, then press: only the change from 0 to 1 counts as a trigger, so a press alone would do
// nothing if the coil were still set. True means that both writes were acknowledged, not that a
// frame has arrived.
bool Trigger(modbus_t* mb)
{
    return modbus_write_bit(mb, 0, 0) == 1 && modbus_write_bit(mb, 0, 1) == 1;
}

// Grey pixels, one byte each, top row first and without padding. At(2, 5) in a picture 640 wide
// reads index 1285. It does not check its arguments, so tests assert the size first.
struct Decoded
{
    int nWidth = 0, nHeight = 0;
    Bytes pixels;
    uint8_t At(int r, int c) const { return pixels[static_cast<size_t>(r) * nWidth + c]; }
};

Decoded DecodeJpeg(const Bytes& b)
{
    Decoded d;
    tjhandle tj = tjInitDecompress();
    int sub = 0, cs = 0;
    if (tjDecompressHeader3(tj, b.data(), b.size(), &d.nWidth, &d.nHeight, &sub, &cs) == 0)
    {
        d.pixels.resize(static_cast<size_t>(d.nWidth) * d.nHeight);
        // Pitch 0 means tightly packed rows, which is what At expects. When the pixels cannot be
        // decoded the size stays set but pixels is emptied, so a caller has to look at both.
        if (tjDecompress2(tj, b.data(), b.size(), d.pixels.data(), d.nWidth, 0, d.nHeight, TJPF_GRAY, 0) != 0)
            d.pixels.clear();
    }
    tjDestroy(tj);
    return d;
}

// 8-bit palette BMP, bottom-up, as the simulator writes it.
Decoded DecodeBmp(const Bytes& b)
{
    Decoded d;
    // 54 bytes are the 14-byte file header and the 40-byte info header, which hold every fixed
    // offset read below.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
        return d;
    // BMP numbers are stored low byte first, the reverse of the length in the frame header.
    auto u32 = [&](size_t at)
    {
        return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
               uint32_t{b[at + 3]} << 24;
    };
    d.nWidth = static_cast<int>(u32(18));
    d.nHeight = static_cast<int>(u32(22));
    // Stored rows are padded to a multiple of four bytes: a width of 101 takes 104.
    const size_t stride = (static_cast<size_t>(d.nWidth) + 3) & ~size_t{3};
    const size_t off = u32(10);
    // Byte 28 is the low byte of the bits per pixel. The size check comes before the copy loop, so
    // that a short file gives an empty result and no read past the buffer.
    if (b[28] != 8 || off + stride * d.nHeight > b.size())
        return Decoded{};
    for (int r = 0; r < d.nHeight; ++r)
    {
        // Output row 0 is the last stored row. Only nWidth bytes are copied, which drops the
        // padding. The palette is not looked up: the indices themselves are returned as grey
        // levels.
        const uint8_t* row = b.data() + off + (d.nHeight - 1 - r) * stride;
        d.pixels.insert(d.pixels.end(), row, row + d.nWidth);
    }
    return d;
}

// Every test gets a simulator process of its own, so switches and settings do not carry over from
// one test to the next. mb is declared after sim and is therefore destroyed first, closing the
// Modbus connection before the SimProcess goes.
class Sim : public ::testing::Test
{
protected:
    void Start(std::vector<std::string> args)
    {
        sim = std::make_unique<SimProcess>(std::move(args));
        ASSERT_TRUE(sim->Up()) << "smartcam-sim printed no ports line";
    }
    // Frame connection first, as the plug-in connects: the simulator sends each
    // frame to the clients it has when the trigger comes.
    void Connect()
    {
        // The qualifier is needed because the member Connect hides the free function. An old
        // descriptor is simply overwritten, so a test that connects again closes it beforehand; an
        // old mb is released by the assignment below.
        frameFd = simtest::Connect(sim->Port("frame"));
        ASSERT_GE(frameFd, 0);
        mb = ConnectModbus(sim->Port("modbus"));
        ASSERT_TRUE(mb);
    }
    // Runs after a failed assertion too, which is why tests may leave frameFd open. A test that
    // closes it itself has to give it a new value, or it would be closed twice.
    void TearDown() override
    {
        if (frameFd >= 0)
            ::close(frameFd);
    }
    std::unique_ptr<SimProcess> sim;
    Modbus mb;
    int frameFd = -1;
};

TEST_F(Sim, AnswersDiscWithItsConfiguredFields)
{
    // The name holds a comma and a backslash, the two characters that need escaping in the field
    // text, and the MAC is given in lower case but expected back in upper case.
    Start({"--name",         "Cut,ter\\1",
           "--mac",          "00:0c:29:aa:bb:01",
           "--netmask",      "255.255.255.0",
           "--gateway",      "192.168.1.1",
           "--product-id",   "P4",
           "--version",      "2.5",
           "--in-use",       "1",
           "--mode",         "teach",
           "--system-error", "1",
           "--inspection",   "Fids"});
    Udp udp;
    udp.Send(sim->Port("discovery"), Request("DISC", kDisc));
    auto reply = udp.Receive(2000);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 500u);
    EXPECT_EQ(Bytes(reply->begin(), reply->begin() + 12),
              Bytes({'B', 'A', 'N', '1', 'R', 'P', 'L', 'Y', 0, 0, 0, 0}));
    const std::string text = TextOf(*reply);
    // The raw text is compared as well as the parsed fields, so the escaping is checked without
    // relying on ParseDatagram: each comma or backslash inside a value gets a backslash in front.
    EXPECT_EQ(text.rfind("Name=Cut\\,ter\\\\1,", 0), 0u) << text;
    EXPECT_EQ(text.back(), ',');
    auto f = Fields(*reply);
    EXPECT_EQ(f["Name"], "Cut,ter\\1");
    EXPECT_EQ(f["MAC"], "00:0C:29:AA:BB:01");
    EXPECT_EQ(f["IP"], "2130706433");
    EXPECT_EQ(f["NetMask"], "-256");
    EXPECT_EQ(f["Gateway"], "-1062731519");
    EXPECT_EQ(f["ProductID"], "P4");
    EXPECT_EQ(f["Version"], "2.5");
    EXPECT_EQ(f["InUse"], "1");
    EXPECT_EQ(f["Mode"], "teach");
    EXPECT_EQ(f["SystemError"], "1");
    EXPECT_EQ(f["Inspection"], "Fids");

    udp.Send(sim->Port("discovery"), Bytes{'B', 'A', 'N'});   // junk is ignored, the camera lives on
    udp.Send(sim->Port("discovery"), Request("RPLY", kDisc)); // as are other cameras' answers
    EXPECT_FALSE(udp.Receive(300));
    udp.Send(sim->Port("discovery"), Request("DISC", kDisc));
    EXPECT_TRUE(udp.Receive(2000));
}

TEST_F(Sim, SuggestsAnAddressAndTakesNewSettings)
{
    Start({"--mac", "02:00:00:00:00:07"});
    Udp udp;
    const uint16_t port = sim->Port("discovery");
    // 192.168.1.10/24: the offer is host 200 of that network.
    udp.Send(port, Request("FDIP", "Name=,MAC=02:00:00:00:00:07,IP=-1062731510,NetMask=-256,Gateway=0,"));
    auto g = udp.Receive(2000);
    ASSERT_TRUE(g);
    EXPECT_EQ(std::string(g->begin() + 4, g->begin() + 8), "GTIP");
    EXPECT_EQ(Fields(*g)["IP"], smartcam::AddressField(0xC0A801C8));

    // Another camera's MAC: not for this one.
    udp.Send(port, Request("FDIP", "Name=,MAC=02:00:00:00:00:08,IP=-1062731510,NetMask=-256,Gateway=0,"));
    udp.Send(port, Request("SETY", "Name=Other,MAC=02:00:00:00:00:08,IP=1,NetMask=2,Gateway=3,"));
    // One wait covers both requests, since an answer to either would arrive here.
    EXPECT_FALSE(udp.Receive(300));

    // The new address is 192.168.1.56. The comma in the name is escaped, so it must not end the
    // field early.
    udp.Send(
        port,
        Request("SETY",
                "Name=Table\\,7,MAC=02:00:00:00:00:07,IP=-1062731464,NetMask=-256,Gateway=-1062731519,"));
    auto r = udp.Receive(2000);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::string(r->begin() + 4, r->begin() + 8), "RPLY");
    auto f = Fields(*r);
    EXPECT_EQ(f["Name"], "Table,7");
    EXPECT_EQ(f["IP"], "-1062731464");
    EXPECT_EQ(f["NetMask"], "-256");
    EXPECT_EQ(f["Gateway"], "-1062731519");
    // A second look-up shows that the settings were really stored and not just repeated in the
    // answer to "SETY".
    udp.Send(port, Request("DISC", kDisc));
    auto again = udp.Receive(2000);
    ASSERT_TRUE(again);
    EXPECT_EQ(Fields(*again)["Name"], "Table,7");

    // keep-name: the addresses change, the name stays.
    EXPECT_EQ(sim->Control("fault keep-name once"), "OK");
    udp.Send(port,
             Request("SETY", "Name=Lost,MAC=02:00:00:00:00:07,IP=2130706433,NetMask=-16777216,Gateway=0,"));
    auto kept = udp.Receive(2000);
    ASSERT_TRUE(kept);
    EXPECT_EQ(Fields(*kept)["Name"], "Table,7");
    EXPECT_EQ(Fields(*kept)["IP"], "2130706433");
}

TEST_F(Sim, ModbusRegistersAndCoilThroughLibmodbus)
{
    Start({"--exposure-us", "123456"});
    Connect();
    uint16_t reg[2] = {};
    ASSERT_EQ(modbus_read_input_registers(mb.get(), 0, 1, reg), 1) << modbus_strerror(errno);
    EXPECT_EQ(reg[0] & 0x10, 0x10) << "ready";
    ASSERT_EQ(modbus_read_input_registers(mb.get(), 1, 1, reg), 1);
    EXPECT_EQ(reg[0] & 0x01, 0) << "done before any trigger";
    ASSERT_EQ(modbus_read_input_registers(mb.get(), 14, 2, reg), 2);
    // The exposure is split over two registers, low word first: 123456 is 57920 + 65536 * 1.
    EXPECT_EQ(reg[0] + 65536u * reg[1], 123456u);

    // 100 ms as the plug-in writes it: low word, high word, apply.
    ASSERT_EQ(modbus_write_register(mb.get(), 2, 0x86A0), 1);
    ASSERT_EQ(modbus_write_register(mb.get(), 3, 0x0001), 1);
    ASSERT_EQ(modbus_read_input_registers(mb.get(), 14, 2, reg), 2);
    EXPECT_EQ(reg[0] + 65536u * reg[1], 123456u) << "not applied before register 4";
    ASSERT_EQ(modbus_write_register(mb.get(), 4, 30), 1);
    ASSERT_EQ(modbus_read_input_registers(mb.get(), 14, 2, reg), 2);
    EXPECT_EQ(reg[0], 0x86A0);
    EXPECT_EQ(reg[1], 0x0001);

    ASSERT_TRUE(Trigger(mb.get()));
    // Read once, without polling: the done bit has to be set by the time the request after the
    // press is served.
    ASSERT_EQ(modbus_read_input_registers(mb.get(), 1, 1, reg), 1);
    EXPECT_EQ(reg[0] & 0x01, 1) << "done after the trigger";
    Frame f = ReadFrame(frameFd, 5000);
    ASSERT_EQ(f.header.size(), 32u);
    EXPECT_EQ(std::string(f.header.begin() + 8, f.header.begin() + 12), "PPVS");
    EXPECT_EQ(f.data.size(), f.Announced());

    // Pressing again without a release is no new trigger.
    ASSERT_EQ(modbus_write_bit(mb.get(), 0, 1), 1);
    // Waiting for a single byte is enough, as any frame would begin to arrive within this time.
    EXPECT_TRUE(RecvFor(frameFd, 1, 300).empty());
}

// The plug-in's requests byte for byte and the replies it checks.
TEST_F(Sim, ModbusRequestsOfThePlugInByteForByte)
{
    // 70000 is 0x11170, so the exposure reply below holds low word 0x1170 and high word 1.
    Start({"--exposure-us", "70000"});
    int fd = simtest::Connect(sim->Port("modbus"));
    ASSERT_GE(fd, 0);
    struct Exchange
    {
        Bytes request, reply;
    };
    // The order matters, because the exchanges share the camera's state: the second exposure read
    // expects what the three writes before it set. No frame client is connected, and the done bit
    // must be set after the press all the same.
    const std::vector<Exchange> table = {
        // wait until ready: bit 0x10 in reply byte 10
        {{0, 1, 0, 0, 0, 6, 255, 4, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 5, 255, 4, 2, 0, 0x10}},
        // read exposure: registers 14, 15 in reply bytes 9-12
        {{0, 1, 0, 0, 0, 6, 255, 4, 0, 14, 0, 2}, {0, 1, 0, 0, 0, 7, 255, 4, 4, 0x11, 0x70, 0, 1}},
        // set exposure: each write echoed
        {{0, 1, 0, 0, 0, 6, 255, 6, 0, 2, 0x86, 0xA0}, {0, 1, 0, 0, 0, 6, 255, 6, 0, 2, 0x86, 0xA0}},
        {{0, 2, 0, 0, 0, 6, 255, 6, 0, 3, 0, 1}, {0, 2, 0, 0, 0, 6, 255, 6, 0, 3, 0, 1}},
        {{0, 3, 0, 0, 0, 6, 255, 6, 0, 4, 0, 30}, {0, 3, 0, 0, 0, 6, 255, 6, 0, 4, 0, 30}},
        {{0, 1, 0, 0, 0, 6, 255, 4, 0, 14, 0, 2}, {0, 1, 0, 0, 0, 7, 255, 4, 4, 0x86, 0xA0, 0, 1}},
        // trigger: release, press, wait until done (bit 0 of byte 10)
        {{0, 3, 0, 0, 0, 6, 255, 5, 0, 0, 0, 0}, {0, 3, 0, 0, 0, 6, 255, 5, 0, 0, 0, 0}},
        {{0, 4, 0, 0, 0, 6, 255, 5, 0, 0, 0xFF, 0}, {0, 4, 0, 0, 0, 6, 255, 5, 0, 0, 0xFF, 0}},
        {{0, 5, 0, 0, 0, 6, 255, 4, 0, 1, 0, 1}, {0, 5, 0, 0, 0, 5, 255, 4, 2, 0, 1}},
    };
    for (size_t i = 0; i < table.size(); ++i)
    {
        // Each request in the table is 12 bytes long. The reply is read before the next one is
        // sent, so a mismatch is reported for the exchange that caused it.
        ASSERT_EQ(::send(fd, table[i].request.data(), 12, MSG_NOSIGNAL), 12);
        EXPECT_EQ(RecvFor(fd, table[i].reply.size(), 2000), table[i].reply) << "exchange " << i;
    }
    ::close(fd);
}

TEST_F(Sim, DrawnFramesCarryTheMarkWhereTheLogSays)
{
    Start({"--mark", "cycle", "--size", "640x480", "--mark-size", "60", "--seed", "7"});
    Connect();
    // The order is that of the cycle, one kind for each trigger.
    for (const char* kind : {"circle", "cross", "L", "ring"})
    {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(Trigger(mb.get()));
        auto line = sim->NextLine("frame=", 3000);
        ASSERT_TRUE(line);
        auto w = Words(*line);
        EXPECT_EQ(w["mark"], kind);
        Frame f = ReadFrame(frameFd, 5000);
        ASSERT_EQ(f.data.size(), f.Announced());
        EXPECT_EQ(std::to_string(f.data.size()), w["bytes"]);
        Decoded d = DecodeJpeg(f.data);
        ASSERT_EQ(d.nWidth, 640);
        ASSERT_EQ(d.nHeight, 480);
        ASSERT_FALSE(d.pixels.empty());
        // h is half of the mark size of 60. All sample points are measured from the logged centre.
        const int r = std::stoi(w["row"]), c = std::stoi(w["col"]), h = 30;
        // A point of ink for each kind, and plain background just outside its box.
        int ir = r, ic = c;
        // A ring and an L have no ink at the centre, so the sample moves onto the stroke. With the
        // centre at column 300, the ring is sampled at 327, just inside its outer edge.
        if (w["mark"] == "ring")
            ic = c + h - 3;
        if (w["mark"] == "L")
            ir = r + h - 2;
        // Ink is drawn as 30 and background as 200. JPEG shifts values near edges, so the limits
        // of 80 and 170 leave room on both sides.
        EXPECT_LT(d.At(ir, ic), 80) << "ink at " << ir << "," << ic;
        EXPECT_GT(d.At(r - h - 6, c - h - 6), 170);
        EXPECT_GT(d.At(r + h + 6, c + h + 6), 170);
        if (w["mark"] == "ring" || w["mark"] == "L")
        {
            EXPECT_GT(d.At(r, c), 170) << "hollow centre";
        }
    }
}

TEST_F(Sim, BmpFramesAndFixedPosition)
{
    // 101 is not a multiple of four, so the rows need padding and a wrong stride would show. The
    // mark is 10 wide around column 70, which leaves column 80 in the background.
    Start({"--format", "bmp", "--size", "101x37", "--mark-size", "10", "--mark-at", "20,70"});
    Connect();
    ASSERT_TRUE(Trigger(mb.get()));
    // A missing log line becomes an empty string, so the expectations below fail instead of
    // reading an empty optional.
    auto w = Words(sim->NextLine("frame=", 3000).value_or(""));
    EXPECT_EQ(w["row"], "20");
    EXPECT_EQ(w["col"], "70");
    EXPECT_EQ(w["format"], "bmp");
    Decoded d = DecodeBmp(ReadFrame(frameFd, 5000).data);
    ASSERT_EQ(d.nWidth, 101);
    ASSERT_EQ(d.nHeight, 37);
    // BMP keeps pixels exactly, so ink and background are compared for equality here.
    EXPECT_EQ(d.At(20, 70), 30);
    EXPECT_EQ(d.At(20, 80), 200);
    EXPECT_EQ(d.At(0, 0), 200);
}

TEST_F(Sim, SendsTheFilesOfAFolderInNameOrder)
{
    // The process id keeps runs at the same time out of each other's folder.
    const auto dir =
        std::filesystem::temp_directory_path() / ("smartcam-images-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The contents are not pictures: the files have to be sent byte for byte, without decoding.
    // b.jpg is made first, so the order of creation cannot pass for the order of names.
    std::ofstream(dir / "b.jpg") << "second";
    std::ofstream(dir / "a.bmp") << "first";
    const auto log = dir.string() + ".log";
    std::filesystem::remove(log);
    Start({"--images", dir.string(), "--log", log});
    Connect();
    // The file is opened again for each call, because the simulator goes on writing to it during
    // the test.
    auto logText = [&] {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // The third trigger wraps round to the first file.
    for (const char* expected : {"first", "second", "first"})
    {
        ASSERT_TRUE(Trigger(mb.get()));
        Frame f = ReadFrame(frameFd, 5000);
        EXPECT_EQ(std::string(f.data.begin(), f.data.end()), expected);
    }
    EXPECT_EQ(logText().find("cannot read"), std::string::npos) << "served files are no failures:\n" << logText();

    // A file gone since the start is one.
    std::filesystem::remove(dir / "b.jpg");
    // The three frames before ended on a.bmp, so this fourth one is due to be b.jpg, the file just
    // removed.
    ASSERT_TRUE(Trigger(mb.get()));
    ReadFrame(frameFd, 5000);
    EXPECT_NE(logText().find("frame 4: cannot read " + (dir / "b.jpg").string()), std::string::npos) << logText();

    // A file served before and changed since is sent as it is now.
    std::ofstream(dir / "a.bmp") << "changed";
    ASSERT_TRUE(Trigger(mb.get()));
    // The missing file used up its turn, so a.bmp is next. Its size went from 5 to 7 bytes, which
    // gives the change away even if the file time were too coarse to differ.
    Frame changed = ReadFrame(frameFd, 5000);
    EXPECT_EQ(std::string(changed.data.begin(), changed.data.end()), "changed");
    std::filesystem::remove_all(dir);
    std::filesystem::remove(log);
}

TEST_F(Sim, BadOptionsAndControlCommandsAreRefused)
{
    Start({});
    // rfind with position 0 tests for a prefix: it gives 0 only when the text starts with the
    // pattern.
    EXPECT_EQ(sim->Control("fault nonsense on").rfind("ERR unknown fault", 0), 0u);
    EXPECT_EQ(sim->Control("fault slow-frame maybe").rfind("ERR", 0), 0u);
    EXPECT_EQ(sim->Control("fault slow-frame for x").rfind("ERR", 0), 0u);
    EXPECT_EQ(sim->Control("dance").rfind("ERR commands:", 0), 0u);
    EXPECT_EQ(sim->Control("fault truncated on"), "OK");
    EXPECT_NE(sim->Control("status").find("faults=truncated"), std::string::npos);

    // Each entry is wrong in a way of its own, such as a port above 65535 or a mark row outside
    // the default height of 1024. Refusal shows as a process that never prints its ports line.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--size", "10x10"},
                                         {"--mark", "star"},
                                         {"--bind", "localhost"},
                                         {"--modbus-port", "70000"},
                                         {"--frobnicate", "1"},
                                         {"--mark-at", "2000,10"},
                                         {"--images", "/nonexistent"}})
    {
        SimProcess p(bad);
        EXPECT_FALSE(p.Up()) << bad[0];
    }
}

// Each fault switch as a client sees it; the next trigger after a one-shot
// fault is whole again.
TEST_F(Sim, DiscoveryFaults)
{
    Start({});
    Udp udp;
    EXPECT_EQ(sim->Control("fault no-discovery once"), "OK");
    udp.Send(sim->Port("discovery"), Request("DISC", kDisc));
    // Silence alone could also mean a dead camera; the answer to the next request shows that it
    // lives and that the one-shot switch has turned itself off.
    EXPECT_FALSE(udp.Receive(500));
    udp.Send(sim->Port("discovery"), Request("DISC", kDisc));
    EXPECT_TRUE(udp.Receive(2000));
    EXPECT_FALSE(udp.Receive(300)) << "one answer only";

    EXPECT_EQ(sim->Control("fault double-reply once"), "OK");
    udp.Send(sim->Port("discovery"), Request("DISC", kDisc));
    auto first = udp.Receive(2000), second = udp.Receive(2000);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
}

TEST_F(Sim, ModbusFaults)
{
    Start({"--exposure-us", "5000"});
    Connect();
    // 400000 is in microseconds. A shorter timeout keeps the wait for the unanswered request
    // brief.
    modbus_set_response_timeout(mb.get(), 0, 400000);
    uint16_t reg = 0;
    EXPECT_EQ(sim->Control("fault modbus-silent once"), "OK");
    EXPECT_EQ(modbus_read_input_registers(mb.get(), 0, 1, &reg), -1) << "answered";
    // Discards whatever may be left from the failed exchange, so that the next reply is not
    // mistaken for it.
    modbus_flush(mb.get());
    EXPECT_EQ(modbus_read_input_registers(mb.get(), 0, 1, &reg), 1);

    // A wrong echo: the raw reply differs from the request, and nothing is taken.
    mb.reset();
    // A plain socket is used because libmodbus checks the echo itself and would report an error
    // without showing the bytes.
    int fd = simtest::Connect(sim->Port("modbus"));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sim->Control("fault bad-echo once"), "OK");
    const Bytes low = {0, 1, 0, 0, 0, 6, 255, 6, 0, 2, 0x86, 0xA0};
    ASSERT_EQ(::send(fd, low.data(), low.size(), MSG_NOSIGNAL), 12);
    const Bytes echo = RecvFor(fd, 12, 2000);
    ASSERT_EQ(echo.size(), 12u);
    EXPECT_NE(echo, low);
    // Only the last two bytes, the value, may differ; transaction, unit, function and register are
    // still those of the request.
    EXPECT_EQ(Bytes(echo.begin(), echo.begin() + 10), Bytes(low.begin(), low.begin() + 10));
    // Register 2 kept its 0: applying now gives 0, not 0x86A0.
    for (const Bytes& rq :
         {Bytes{0, 2, 0, 0, 0, 6, 255, 6, 0, 3, 0, 0}, Bytes{0, 3, 0, 0, 0, 6, 255, 6, 0, 4, 0, 30}})
    {
        ASSERT_EQ(::send(fd, rq.data(), rq.size(), MSG_NOSIGNAL), 12);
        EXPECT_EQ(RecvFor(fd, 12, 2000), rq);
    }
    ::close(fd);
    // The camera started with 5000, so 0 shows both that the write to register 4 applied the words
    // and that the refused low word was not among them.
    EXPECT_NE(sim->Control("status").find("exposure=0 "), std::string::npos) << sim->Control("status");
}

TEST_F(Sim, NeverReady)
{
    Start({"--fault", "never-ready"});
    Connect();
    uint16_t reg = 0;
    // Reading several times shows that a switch that is on stays on, unlike a one-shot one.
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(modbus_read_input_registers(mb.get(), 0, 1, &reg), 1);
        EXPECT_EQ(reg & 0x10, 0);
    }
    EXPECT_EQ(sim->Control("fault never-ready off"), "OK");
    ASSERT_EQ(modbus_read_input_registers(mb.get(), 0, 1, &reg), 1);
    EXPECT_EQ(reg & 0x10, 0x10);
    EXPECT_EQ(sim->Control("fault never-ready for 1500"), "OK");
    ASSERT_EQ(modbus_read_input_registers(mb.get(), 0, 1, &reg), 1);
    EXPECT_EQ(reg & 0x10, 0);
    // 100 ms beyond the end of the fault, so that the next read falls clearly after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    ASSERT_EQ(modbus_read_input_registers(mb.get(), 0, 1, &reg), 1);
    EXPECT_EQ(reg & 0x10, 0x10);
}

struct FrameFault
{
    const char* name;
    bool bPPVS;      // header carries "PPVS"
    // Halves are counted as an integer so that the expected size can be worked out as Announced()
    // * nDataParts / 2.
    int nDataParts;  // of the announced data, in halves: 0 none, 1 half, 2 all
    bool bClosed;    // the connection was closed
    bool bReconnect; // the client needs a new frame connection afterwards
};

class SimFrameFault : public Sim, public ::testing::WithParamInterface<FrameFault>
{
};

TEST_P(SimFrameFault, IsSeenByTheFrameClientOnce)
{
    const auto& p = GetParam();
    Start({"--size", "320x240"});
    Connect();
    EXPECT_EQ(sim->Control(std::string("fault ") + p.name + " once"), "OK");
    ASSERT_TRUE(Trigger(mb.get()));
    auto w = Words(sim->NextLine("frame=", 3000).value_or(""));
    EXPECT_EQ(w["fault"], p.name);
    // With "truncated" the connection stays open and the rest never comes, so this read ends only
    // by its timeout; 800 ms keeps that short.
    Frame f = ReadFrame(frameFd, 800);
    ASSERT_EQ(f.header.size(), 32u);
    EXPECT_EQ(std::string(f.header.begin() + 8, f.header.begin() + 12) == "PPVS", p.bPPVS);
    EXPECT_GT(f.Announced(), 0u);
    // The division rounds down: 10001 announced bytes with one half expected give 5000.
    EXPECT_EQ(f.data.size(), f.Announced() * p.nDataParts / 2);
    EXPECT_EQ(f.bClosed, p.bClosed);
    if (p.bReconnect)
    {
        ::close(frameFd);
        frameFd = simtest::Connect(sim->Port("frame"));
    }
    // After "bad-header" and "truncated" the same connection is used again. The missing data is
    // never sent later, so the next bytes must be a fresh header.
    ASSERT_TRUE(Trigger(mb.get()));
    Frame next = ReadFrame(frameFd, 5000);
    ASSERT_EQ(next.header.size(), 32u);
    EXPECT_EQ(std::string(next.header.begin() + 8, next.header.begin() + 12), "PPVS");
    EXPECT_EQ(next.data.size(), next.Announced());
    EXPECT_EQ(DecodeJpeg(next.data).nWidth, 320);
}

INSTANTIATE_TEST_SUITE_P(Table, SimFrameFault,
                         ::testing::Values(FrameFault{"bad-header", false, 0, false, false},
                                           FrameFault{"truncated", true, 1, false, false},
                                           FrameFault{"drop-frame", true, 1, true, true}),
                         [](const auto& row)
                         {
                             // Test names may hold only letters, digits and underscores, so the
                             // hyphens of the fault names are replaced.
                             std::string s = row.param.name;
                             std::replace(s.begin(), s.end(), '-', '_');
                             return s;
                         });

TEST_F(Sim, SlowFrameComesLateOrIsDroppedForANewerTrigger)
{
    Start({"--size", "320x240", "--slow-ms", "700"});
    Connect();
    EXPECT_EQ(sim->Control("fault slow-frame once"), "OK");
    // Taken before the trigger, so the measured time includes the whole delay. The limit of 650 ms
    // stays a little below the 700 ms set.
    const auto t0 = Clock::now();
    ASSERT_TRUE(Trigger(mb.get()));
    EXPECT_TRUE(RecvFor(frameFd, 32, 400).empty()) << "came early";
    Frame f = ReadFrame(frameFd, 3000);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(650));
    EXPECT_EQ(f.data.size(), f.Announced());
    EXPECT_EQ(Words(sim->NextLine("frame=", 1000).value_or(""))["fault"], "slow-frame");

    // Re-triggered before the late frame left: only the newer frame comes.
    EXPECT_EQ(sim->Control("fault slow-frame once"), "OK");
    ASSERT_TRUE(Trigger(mb.get()));
    // The one-shot switch was used up by the trigger before, so this frame has no delay and
    // replaces the one still waiting.
    ASSERT_TRUE(Trigger(mb.get()));
    auto first = Words(sim->NextLine("frame=", 3000).value_or(""));
    auto second = Words(sim->NextLine("frame=", 3000).value_or(""));
    EXPECT_EQ(first["fault"], "slow-frame");
    EXPECT_EQ(second["fault"], "none");
    Frame g = ReadFrame(frameFd, 3000);
    EXPECT_EQ(g.data.size(), g.Announced());
    EXPECT_EQ(std::to_string(g.data.size()), second["bytes"]);
    // 1000 ms is longer than the slow delay of 700 ms, so the older frame would have shown up by
    // now.
    EXPECT_TRUE(RecvFor(frameFd, 1, 1000).empty()) << "the dropped frame came after all";
}

TEST_F(Sim, RestartClosesEverythingAndComesBackOnTheSamePorts)
{
    Start({"--size", "320x240", "--restart-ms", "600"});
    // Kept so that the look-up after the restart goes to the port announced at the start.
    const auto ports = sim->ports;
    Connect();
    EXPECT_EQ(sim->Control("fault restart once"), "OK");
    ASSERT_EQ(modbus_write_bit(mb.get(), 0, 0), 1);
    ASSERT_EQ(modbus_write_bit(mb.get(), 0, 1), 1); // answered, then the camera goes down
    uint16_t reg = 0;
    // The press was still acknowledged, but the connection is gone by the time of this read.
    EXPECT_EQ(modbus_read_input_registers(mb.get(), 1, 1, &reg), -1);
    bool bClosed = false;
    EXPECT_TRUE(RecvFor(frameFd, 32, 2000, &bClosed).empty());
    // An empty read could also be a timeout; the flag shows that the camera really closed the
    // connection.
    EXPECT_TRUE(bClosed);
    EXPECT_EQ(Words(sim->NextLine("frame=", 1000).value_or(""))["fault"], "restart");

    // Down, then up again on the same ports.
    EXPECT_NE(sim->Control("status").find("up=0"), std::string::npos);
    // 900 ms is more than the 600 ms of the restart. The control connection keeps answering in the
    // meantime, which is how "up=0" could be read.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    EXPECT_NE(sim->Control("status").find("up=1"), std::string::npos);
    ::close(frameFd);
    // Marks the descriptor as closed before Connect stores a new one.
    frameFd = -1;
    Connect();
    ASSERT_TRUE(Trigger(mb.get()));
    Frame f = ReadFrame(frameFd, 5000);
    EXPECT_EQ(f.data.size(), f.Announced());
    EXPECT_GT(f.data.size(), 0u);
    Udp udp;
    udp.Send(std::stoi(ports.at("discovery")), Request("DISC", kDisc));
    EXPECT_TRUE(udp.Receive(2000));

    // The control command does the same at once.
    EXPECT_EQ(sim->Control("restart 300"), "OK");
    EXPECT_EQ(modbus_read_input_registers(mb.get(), 0, 1, &reg), -1);
}

// Runs argv (searched on PATH) and waits up to 10 s; the exit status or -1.
int RunWait(std::vector<std::string> argv, const char* pszEnv = nullptr)
{
    // posix_spawnp takes arrays of char* that end with a null pointer. The entries point into
    // argv, which must stay unchanged until the call.
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    // Owns the text that env points to, so it has to live until the process has been started.
    std::string extra = pszEnv ? pszEnv : "";
    if (pszEnv)
        env.push_back(extra.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, cargv[0], nullptr, nullptr, cargv.data(), env.data()) != 0)
        return -1;
    int status = 0;
    // 100 polls of 100 ms make up the 10 seconds. WNOHANG returns at once while the child runs; a
    // child ended by a signal has no exit status and counts as -1.
    for (int i = 0; i < 100; ++i)
    {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Reached only after the child was killed and waited for, so that no zombie process stays
    // behind.
    return -1;
}

// The real look-up broadcasts. In a network namespace of its own (nothing
// leaves it) the simulator on 0.0.0.0 answers a broadcast "DISC" to its sender.
TEST_F(Sim, AnswersABroadcastInAPrivateNetwork)
{
    // The test runs in two roles. Without the variable it starts its own program again inside a
    // new namespace and takes over the result; with it, it is that inner run and does the real
    // check.
    if (std::getenv("SMARTCAM_TEST_NETNS") == nullptr)
    {
        // A harmless trial first, since some systems do not let ordinary users create namespaces;
        // that skips the test and does not fail it.
        if (RunWait({"unshare", "-rn", "true"}) != 0)
            GTEST_SKIP() << "no private network namespace here";
        if (RunWait({"ip", "-V"}) != 0)
            GTEST_SKIP() << "no ip tool (iproute2) to set up the namespace";
        // The link is resolved here because inside the started command it would name unshare and
        // not this program.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        EXPECT_EQ(RunWait({"unshare", "-rn", self, "--gtest_filter=Sim.AnswersABroadcastInAPrivateNetwork"},
                          "SMARTCAM_TEST_NETNS=1"),
                  0);
        return;
    }
    // Loopback is down in a new network namespace, so nothing could be sent before this.
    ASSERT_EQ(RunWait({"ip", "link", "set", "lo", "up"}), 0);
    // A route for the limited broadcast, with a source address that the
    // camera can answer.
    ASSERT_EQ(RunWait({"ip", "route", "add", "255.255.255.255", "dev", "lo", "src", "127.0.0.1"}), 0);
    Start({"--bind", "0.0.0.0", "--name", "Table7"});
    // A socket of its own, because the system refuses to send to a broadcast address unless
    // SO_BROADCAST is set.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(sim->Port("discovery"));
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    const Bytes disc = Request("DISC", kDisc);
    ASSERT_EQ(::sendto(fd, disc.data(), disc.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 500);
    // Limits the wait to 2 seconds; recvfrom by itself would block for ever if no answer came.
    pollfd pfd{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 2000), 1);
    // Larger than the 500 bytes expected, so that an overlong answer is noticed and not cut to
    // fit.
    uint8_t buf[600];
    sockaddr_in from{};
    socklen_t n = sizeof from;
    const ssize_t got = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
    ASSERT_EQ(got, 500);
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK);
    auto f = Fields(Bytes(buf, buf + got));
    EXPECT_EQ(f["Name"], "Table7");
    EXPECT_EQ(f["IP"], "2130706433");
    ::close(fd);
}

} // namespace
