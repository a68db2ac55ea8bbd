// The Modbus/TCP exchanges byte for byte (against a recording fake and against
// libmodbus as the independent peer), the echo checks and the time-outs.
#include "CameraFixture.h"

namespace
{
// Drives m_camera through shutter and trigger calls and checks the request bytes, return values,
// error texts and time taken. Each test opens the camera before it changes how the fake replies,
// so opening meets the default behaviour. Req builds expected requests with MakeModbusRequest,
// while the first test spells its bytes out and so checks the encoding without that helper.
// Transaction numbers start at 1 again for each operation, so an expected list does not depend on
// earlier calls.
Bytes Req(std::uint16_t nTransaction, std::uint8_t nFunction, std::uint16_t nAddress, std::uint16_t nValue)
{
    const ModbusRequest r = MakeModbusRequest(nTransaction, nFunction, nAddress, nValue);
    return Bytes(r.begin(), r.end());
}

using ModbusOnFake = CameraOnFake;

TEST_F(ModbusOnFake, SetShutterMinusFiveWrites100000Microseconds)
{
    OpenCamera();
    ASSERT_EQ(m_camera.SetShutter(-5, nullptr), 0);
    EXPECT_EQ(m_camera.m_nShutter, 100);
    // 100 ms is 100000 us = 0x000186A0, sent low word first: 0x86A0 to register 2, 0x0001 to
    // register 3, then 30 (0x1E) to register 4.
    const std::vector<Bytes> expected = {
        {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0xFF, 0x06, 0x00, 0x02, 0x86, 0xA0},
        {0x00, 0x02, 0x00, 0x00, 0x00, 0x06, 0xFF, 0x06, 0x00, 0x03, 0x00, 0x01},
        {0x00, 0x03, 0x00, 0x00, 0x00, 0x06, 0xFF, 0x06, 0x00, 0x04, 0x00, 0x1E},
    };
    EXPECT_EQ(m_fake->Requests(), expected);

    m_fake->ClearRequests();
    EXPECT_EQ(m_camera.ReadShutter(), 100);
    EXPECT_EQ(m_fake->Requests(), (std::vector<Bytes>{Req(1, 4, 14, 2)}));
}

TEST_F(ModbusOnFake, ReadShutterCutsToMilliseconds)
{
    OpenCamera();
    // Input registers 14 and 15 both count: 1 * 65536 + 65535 = 131071, and / 1000 gives 131. The
    // low word alone would give 65.
    m_fake->SetExposure(0x0001FFFF); // 131071 us
    EXPECT_EQ(m_camera.ReadShutter(), 131);
    EXPECT_EQ(m_camera.m_nShutter, 131);
}

TEST_F(ModbusOnFake, TriggerSequence)
{
    OpenCamera();
    ModbusBehaviour b;
    b.nReadyAfter = 2;
    m_fake->SetBehaviour(b);
    std::string strError;
    ASSERT_EQ(Capture(strError), 0) << strError;
    // Two polls answer "not ready" and the third succeeds, all under transaction 1. Coil 0 is then
    // written off before on, and input register 1 is read last; no request carries transaction 2.
    const std::vector<Bytes> expected = {Req(1, 4, 0, 1),      Req(1, 4, 0, 1),      Req(1, 4, 0, 1),
                                         Req(3, 5, 0, 0x0000), Req(4, 5, 0, 0xFF00), Req(5, 4, 1, 1)};
    EXPECT_EQ(m_fake->Requests(), expected);
}

TEST_F(ModbusOnFake, RepliesInPiecesAreJoined)
{
    OpenCamera();
    ModbusBehaviour b;
    b.bSplitReplies = true;
    m_fake->SetBehaviour(b);
    // Three writes mean three split replies; taking a first piece for the whole reply would fail
    // here as a short one.
    EXPECT_EQ(m_camera.SetShutter(20, nullptr), 0);
    m_fake->SetExposure(20000);
    EXPECT_EQ(m_camera.ReadShutter(), 20);
}

// Replies the echo check must refuse; none may block longer than 2000 ms a reply.
TEST_F(ModbusOnFake, BadReplies)
{
    OpenCamera();
    m_camera.m_nShutter = 42;
    struct Case
    {
        const char* szName;
        ModbusBehaviour b;
    };
    ModbusBehaviour silent, cut, wrong;
    silent.bSilent = true;
    // One byte less than the 12 of a write reply, and two less than the 13 of a two-register read
    // reply, so both calls see a short answer.
    cut.nCutReplyTo = 11;
    wrong.bWrongTransaction = true;
    for (const Case& c : {Case{"silent", silent}, Case{"short", cut}, Case{"mismatched", wrong}})
    {
        SCOPED_TRACE(c.szName);
        m_fake->SetBehaviour(c.b);
        std::string strError = "[before]";
        long long ms = MillisecondsOf([&] { EXPECT_EQ(m_camera.SetShutter(7, &strError), 1); });
        EXPECT_EQ(strError, "Error setting shutter duration. [before]");
        EXPECT_EQ(m_camera.m_nShutter, 42);
        // The limit leaves room for one reply time-out, not two: the first bad reply must end
        // SetShutter without trying the remaining writes.
        EXPECT_LT(ms, kControlReplyMs + 1000);
        // A short read reply leaves the stored exposure.
        ms = MillisecondsOf([&] { EXPECT_EQ(m_camera.ReadShutter(), c.b.bWrongTransaction ? 0 : 42); });
        EXPECT_LT(ms, kControlReplyMs + 1000);
        m_camera.m_nShutter = 42;
    }
}

TEST_F(ModbusOnFake, SilentCameraFailsTheTrigger)
{
    OpenCamera();
    ModbusBehaviour silent;
    silent.bSilent = true;
    m_fake->SetBehaviour(silent);
    std::string strError;
    const long long ms = MillisecondsOf([&] { EXPECT_EQ(Capture(strError), 1); });
    EXPECT_EQ(strError, "Failed to capture frame.Camera trigger failed.");
    // The first ready poll already goes unanswered, so the capture ends after a single reply
    // time-out instead of polling on to the trigger limit.
    EXPECT_GE(ms, kControlReplyMs - 50);
    EXPECT_LT(ms, kControlReplyMs + 1000);
}

TEST_F(ModbusOnFake, NeverReadyFailsAfterTheTriggerLimit)
{
    OpenCamera();
    ModbusBehaviour b;
    b.bNeverReady = true;
    m_fake->SetBehaviour(b);
    std::string strError;
    const long long ms = MillisecondsOf([&] { EXPECT_EQ(Capture(strError), 1); });
    EXPECT_EQ(strError, "Failed to capture frame.Camera trigger failed.");
    EXPECT_GE(ms, kTriggerLimitMs - 50);
    // A poll begun just before the trigger limit may still wait a full reply time, hence the sum.
    EXPECT_LT(ms, kTriggerLimitMs + kControlReplyMs + 500);
    // The camera is ready again: the next capture reconnects and delivers.
    m_fake->SetBehaviour(ModbusBehaviour{});
    EXPECT_EQ(Capture(strError), 0) << strError;
}

class ModbusOnLibmodbus : public CameraOnFake
{
protected:
    ModbusOnLibmodbus() : CameraOnFake(true) {}
};

TEST_F(ModbusOnLibmodbus, ShutterTriggerAndFrame)
{
    OpenCamera();
    ASSERT_EQ(m_camera.SetShutter(-5, nullptr), 0);
    EXPECT_EQ(m_fake->HoldingRegister(2), 0x86A0);
    EXPECT_EQ(m_fake->HoldingRegister(3), 0x0001);
    EXPECT_EQ(m_fake->HoldingRegister(4), 30);
    EXPECT_EQ(m_camera.ReadShutter(), 100);
    // 2500 ms is 2500000 us = 0x002625A0, so here the high word is 0x0026 and must replace the 1
    // left by the first write.
    ASSERT_EQ(m_camera.SetShutter(2500, nullptr), 0);
    EXPECT_EQ(m_camera.ReadShutter(), 2500);

    std::string strError;
    ASSERT_EQ(Capture(strError), 0) << strError;
    EXPECT_EQ(m_nWidth, 8);
    EXPECT_EQ(m_nHeight, 6);
    // What libmodbus saw of the trigger, as it parsed it.
    const std::vector<Bytes> got = m_fake->Requests();
    // Taking end() - 4 from a shorter list would be undefined. Only the tail is compared because
    // the list is not cleared after the shutter calls.
    ASSERT_GE(got.size(), 4u);
    const std::vector<Bytes> tail(got.end() - 4, got.end());
    EXPECT_EQ(tail,
              (std::vector<Bytes>{Req(1, 4, 0, 1), Req(3, 5, 0, 0), Req(4, 5, 0, 0xFF00), Req(5, 4, 1, 1)}));
}
} // namespace
