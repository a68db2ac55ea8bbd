// Finding the camera by name over the look-up datagrams, on 127.0.0.1.
#include "CameraLookup.h"
#include "FakeCamera.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
CEthernetSettings PointAt(const FakeLookupResponder& responder)
{
    CEthernetSettings s;
    s.strLookupAddress = "127.0.0.1";
    s.nLookupPort = responder.Port();
    s.nLookupLocalPort = 0;
    return s;
}

TEST(Lookup, RequestIsADiscoverDatagram)
{
    FakeLookupResponder responder({MakeReply("Line3", 1)});
    std::string strAddress, strError;
    ASSERT_TRUE(FindCameraAddress(PointAt(responder), "Line3", strAddress, strError)) << strError;
    const Bytes got = responder.LastReceived();
    const CameraDatagram disc = WriteDiscoverDatagram();
    EXPECT_EQ(got, Bytes(disc.begin(), disc.end()));
}

// The first answer whose name equals the key wins; names differing in case,
// or only as the same letters with punctuation, are other cameras.
TEST(Lookup, FirstExactNameWins)
{
    FakeLookupResponder responder({MakeReply("line3", 1, 0x0A000001), MakeReply("Line-3", 2, 0x0A000002),
                                   MakeReply("Line3", 3, 0x0A000003), MakeReply("Line3", 4, 0x0A000004)});
    std::string strAddress, strError = "kept";
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(FindCameraAddress(PointAt(responder), "Line-3", strAddress, strError));
    EXPECT_EQ(strAddress, "10.0.0.3");
    EXPECT_EQ(strError, "kept");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << "a hit ends the look-up";
}

TEST(Lookup, NameThatDiffersInCaseIsNotFound)
{
    FakeLookupResponder responder({MakeReply("LINE3", 1)});
    std::string strAddress, strError = "E:";
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(FindCameraAddress(PointAt(responder), "Line3", strAddress, strError));
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(strError, "E:No cameras found on the network.");
    EXPECT_EQ(responder.Received(), 2) << "two passes";
    EXPECT_GE(elapsed, std::chrono::milliseconds(2 * kLookupPassMs - 50));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2 * kLookupPassMs + 1500));
}

TEST(Lookup, PunctuationOnlySendsNothing)
{
    FakeLookupResponder responder({MakeReply("Line3", 1)});
    std::string strAddress, strError;
    EXPECT_FALSE(FindCameraAddress(PointAt(responder), "--- / ---", strAddress, strError));
    EXPECT_EQ(strError, " Invalid OEMName.");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(responder.Received(), 0);
}

TEST(Lookup, BindFailureReplacesTheText)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    CEthernetSettings s;
    s.strLookupAddress = "127.0.0.1";
    s.nLookupLocalPort = ntohs(sa.sin_port);
    std::string strAddress, strError = "old";
    EXPECT_FALSE(FindCameraAddress(s, "Line3", strAddress, strError));
    EXPECT_EQ(strError, "BindErr Address already in use.No cameras found on the network.");
    ::close(fd);
}

// Without a key every camera is listed once, by MAC; our own "DISC" coming
// back (from our own address and port, as a broadcast does) is no camera,
// while a camera on this machine answering from its own port is one.
TEST(Lookup, DuplicatesAndOwnEchoes)
{
    // Free port for the plug-in's socket; the look-up sends to itself, as a
    // broadcast reaches its own sender.
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(probe);
    CEthernetSettings s;
    s.strLookupAddress = "127.0.0.1";
    s.nLookupPort = ntohs(sa.sin_port);
    s.nLookupLocalPort = s.nLookupPort;

    // A camera on this machine keeps answering to that port.
    std::atomic<bool> bStop{false};
    std::thread camera(
        [&]
        {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            const CameraDatagram answers[] = {MakeReply("Line3", 7), MakeReply("Line3-renamed", 7),
                                              MakeReply("Other", 8)};
            while (!bStop)
            {
                for (const CameraDatagram& d : answers)
                    ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            ::close(fd);
        });
    std::vector<CCameraRecord> records;
    std::string strError;
    const bool bOk = LookupCameras(s, nullptr, records, strError);
    bStop = true;
    camera.join();
    ASSERT_TRUE(bOk) << strError;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].strName, "Line3");
    EXPECT_EQ(records[0].mac[5], 7);
    EXPECT_EQ(records[1].strName, "Other");
}
} // namespace
