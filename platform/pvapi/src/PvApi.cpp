// The camera library's roles over Aravis, with our own discovery.
#include "PvApi.h"

#include "GvcpClient.h"
#include "PvAttributeTable.h"
#include "StreamGuard.h"

#include <arpa/inet.h>
#include <arv.h>
#include <linux/if_ether.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct tPvCamera
{
    ArvDevice* pDevice = nullptr;
    ArvStream* pStream = nullptr;
    ArvBuffer* pQueued = nullptr; // the one frame on the queue, over the caller's buffer
    tPvFrame* pQueuedFrame = nullptr;
    gulong nLostSignal = 0;
    bool bStreamStopped = false; // its thread stopped for good (a lost camera's queue taken back)
    bool bFrameStartSelected = false; // TriggerSelector is FrameStart
    std::uint32_t nIp = 0; // the camera's address, host order
    std::unique_ptr<gvcp::CRegisterProbe> pProbe; // its quick "are you there"
    std::chrono::steady_clock::time_point lastContact;
    // The camera is gone for this handle: it stopped answering, or it no
    // longer knows us as its controller (restarted, taken over). Every call
    // then fails at once instead of waiting out the control channel.
    std::atomic<bool> bLost{false};
    // Aravis's stream socket(s), guarded against packets it cannot take:
    // the UDP socket it reads, or, where it reads a packet socket's ring,
    // that one (the UDP socket, unread then, takes nothing).
    std::vector<int> streamSockets;
    std::vector<int> packetSockets;
    bool bRingAllowed = false; // Aravis was let take its packet socket
    std::uint32_t nHostIp = 0; // the stream's destination, host order
    std::uint16_t nStreamPort = 0;
    std::uint32_t nPacketData = 0; // payload bytes in a full data packet
    std::uint32_t nGuardedBytes = 0; // the buffer size the stream sockets are set for
};

namespace {

// Aravis 0.8 waits 500 ms for each control answer and tries 5 times, and
// offers no setting for either: 2.5 s for every exchange with a camera that
// is gone, and a feature access may make several. So a camera not heard
// from lately is asked first, on a socket of our own, with waits short
// enough that one that does not answer costs a fraction of a second.
constexpr auto kContactFresh = std::chrono::milliseconds(50);
constexpr int kProbeWaitMs = 100;
constexpr int kProbeTries = 3;
// While a frame is awaited and nothing comes, the camera is asked this often
// whether it is still there: one that dies in the middle of a frame leaves
// the frame unfinished and Aravis waiting for its heartbeat (seconds).
constexpr auto kWaitProbeEvery = std::chrono::milliseconds(500);
// Bootstrap register of stream channel 0's packet size, of which the IP, UDP
// and stream headers take 36.
constexpr guint64 kStreamChannelPacketSize = 0x0D04;
constexpr guint32 kIpUdpStream = 20 + 8 + streamguard::kStreamHeader;
// Aravis's stream thread maps and fills its 32 MB ring before it binds the
// packet socket.
constexpr auto kRingSetUpWithin = std::chrono::seconds(2);

// Devices of cameras that are gone, released on threads of their own: their
// release waits out Aravis's time-outs (heartbeat, giving up the control).
std::mutex g_disposeLock;
std::vector<std::thread> g_disposals;

void JoinDisposals()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(g_disposeLock);
        threads.swap(g_disposals);
    }
    for (std::thread& t : threads)
        if (t.joinable())
            t.join();
}

struct DisposalsJoinedAtExit
{
    ~DisposalsJoinedAtExit() { JoinDisposals(); }
} g_joinAtExit;

// One entry for each camera, updated in place by later discoveries, so its address and
// reachability are those of the last round in which it answered.
struct KnownCamera
{
    std::uint32_t nId = 0;
    std::uint32_t nIp = 0; // where its answer came from, host order
    bool bReachable = false;
    gvcp::DeviceInfo info;
};

// Guards the list of cameras, the ids last seen, the time of the last discovery and the next id.
// It does not cover open handles.
std::mutex g_lock;
std::atomic<int> g_nInitialized{0};
std::vector<KnownCamera> g_known;      // every camera seen since load; ids stay
std::vector<std::uint32_t> g_lastSeen; // ids of the last discovery
std::chrono::steady_clock::time_point g_lastDiscovery;
// Counts up and entries are not removed, so an id handed out earlier still finds its camera after
// a round in which the camera was silent.
std::uint32_t g_nextId = 1;

// If either side has a MAC, the MACs alone decide, so a camera keeps its id when its address
// changes.
bool SameCamera(const KnownCamera& k, const gvcp::DeviceInfo& info, std::uint32_t nIp)
{
    // Cameras without a MAC (the Aravis fake) are told apart by serial and address.
    if (k.info.nMac != 0 || info.nMac != 0)
        return k.info.nMac == info.nMac;
    return k.info.strSerial == info.strSerial && k.nIp == nIp;
}

// Runs discovery and records what answered. Caller holds g_lock.
void DiscoverLocked()
{
    std::vector<std::string> problems;
    // Blocks while answers are collected, with g_lock held, so any other call that needs the lock
    // waits as long. Answers that do not parse are simply absent from the list.
    const auto answers = gvcp::Discover(gvcp::DiscoveryTargets(), gvcp::DiscoveryWaitMs(), problems);
    // Read again in each round, so a change to the host's own addresses shows in bReachable.
    const auto interfaces = gvcp::LocalInterfaces();
    // Only the ids are forgotten; g_known keeps its entries, so a camera that returns gets its old
    // id back.
    g_lastSeen.clear();
    for (const gvcp::Answer& a : answers)
    {
        auto it = std::find_if(g_known.begin(), g_known.end(),
                               [&](const KnownCamera& k) { return SameCamera(k, a.info, a.nFrom); });
        if (it == g_known.end())
        {
            KnownCamera k;
            k.nId = g_nextId++;
            g_known.push_back(k);
            // push_back may have moved the elements, which makes the old iterator invalid.
            it = g_known.end() - 1;
        }
        // Done for known cameras too, since address, name and reachability may have changed since
        // the last round.
        it->nIp = a.nFrom;
        it->info = a.info;
        it->bReachable = gvcp::SharesNetwork(a.nFrom, interfaces);
        g_lastSeen.push_back(it->nId);
    }
    g_lastDiscovery = std::chrono::steady_clock::now();
}

// The pointer leads into g_known, so it holds only under g_lock and until the next discovery adds
// an entry. Callers copy what they need before they release the lock.
const KnownCamera* FindKnown(std::uint32_t nId)
{
    for (const KnownCamera& k : g_known)
        if (k.nId == nId)
            return &k;
    return nullptr;
}

// Cuts text that is too long and always terminates it: 20 characters into 16 bytes leave 15 and
// the NUL. nSize must be at least 1, or nSize - 1 wraps around.
void CopyText(char* dst, std::size_t nSize, const std::string& src)
{
    const std::size_t n = std::min(src.size(), nSize - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// Lists either the reachable or the unreachable cameras of one discovery round, as bReachable
// says. Returns the number of entries filled and stores the number found in *pnConnected.
std::uint32_t FillList(tPvCameraInfo* pList, std::uint32_t nCount, std::uint32_t* pnConnected, bool bReachable,
                       bool bFresh)
{
    std::lock_guard lock(g_lock);
    // Without bFresh a round up to one second old is used again. A call for the unreachable
    // cameras right after PvCameraListEx thus reports on the same round without a second wait,
    // unless that round found nothing.
    if (bFresh || g_lastSeen.empty() ||
        std::chrono::steady_clock::now() - g_lastDiscovery > std::chrono::seconds(1))
        DiscoverLocked();
    std::uint32_t nFilled = 0, nTotal = 0;
    for (std::uint32_t id : g_lastSeen)
    {
        const KnownCamera* k = FindKnown(id);
        if (k == nullptr || k->bReachable != bReachable)
            continue;
        // Counted before the check for room: with three matching cameras and nCount 2 the result
        // is 2 and *pnConnected is 3. A null pList gives the count alone.
        ++nTotal;
        if (pList == nullptr || nFilled >= nCount)
            continue;
        tPvCameraInfo& out = pList[nFilled++];
        std::memset(&out, 0, sizeof out);
        out.UniqueId = k->nId;
        CopyText(out.SerialString, sizeof out.SerialString, k->info.strSerial);
        CopyText(out.DisplayName, sizeof out.DisplayName, k->info.strUserName);
        CopyText(out.ModelName, sizeof out.ModelName, k->info.strModel);
        CopyText(out.VendorName, sizeof out.VendorName, k->info.strVendor);
        // Addresses are kept in host order inside this code, while the public structures carry
        // network order.
        out.IpAddress = htonl(k->nIp);
        // An unreachable camera permits nothing, in line with PvCameraOpen, which refuses it.
        out.PermittedAccess = bReachable ? (ePvAccessMaster | ePvAccessMonitor) : 0;
    }
    if (pnConnected != nullptr)
        *pnConnected = nTotal;
    return nFilled;
}

// Takes over the error and frees it, so callers must not touch it afterwards. Null means success,
// which lets a function end with this call whether or not Aravis reported anything.
tPvErr FromGError(GError* error)
{
    if (error == nullptr)
        return ePvErrSuccess;
    tPvErr result = ePvErrInternalFault;
    // A code has meaning only within its domain, so the domain is settled first. An error from any
    // other domain, such as a socket error, stays ePvErrInternalFault.
    if (error->domain == ARV_DEVICE_ERROR)
    {
        switch (error->code)
        {
        case ARV_DEVICE_ERROR_WRONG_FEATURE:
            result = ePvErrWrongType;
            break;
        case ARV_DEVICE_ERROR_FEATURE_NOT_FOUND:
        case ARV_DEVICE_ERROR_NOT_FOUND:
            result = ePvErrNotFound;
            break;
        case ARV_DEVICE_ERROR_NOT_CONNECTED:
            result = ePvErrUnplugged;
            break;
        case ARV_DEVICE_ERROR_TIMEOUT:
            result = ePvErrTimeout;
            break;
        case ARV_DEVICE_ERROR_NOT_CONTROLLER:
        case ARV_DEVICE_ERROR_PROTOCOL_ERROR_ACCESS_DENIED:
            result = ePvErrAccessDenied;
            break;
        case ARV_DEVICE_ERROR_PROTOCOL_ERROR_WRITE_PROTECT:
            result = ePvErrForbidden;
            break;
        case ARV_DEVICE_ERROR_PROTOCOL_ERROR_NOT_IMPLEMENTED:
        case ARV_DEVICE_ERROR_PROTOCOL_ERROR_INVALID_ADDRESS:
        case ARV_DEVICE_ERROR_PROTOCOL_ERROR_BUSY:
            result = ePvErrUnavailable;
            break;
        case ARV_DEVICE_ERROR_PROTOCOL_ERROR_INVALID_PARAMETER:
        case ARV_DEVICE_ERROR_INVALID_PARAMETER:
            result = ePvErrBadParameter;
            break;
        case ARV_DEVICE_ERROR_NO_STREAM_CHANNEL:
            result = ePvErrResources;
            break;
        default:
            result = ePvErrCameraFault;
            break;
        }
    }
    else if (error->domain == ARV_GC_ERROR)
    {
        switch (error->code)
        {
        case ARV_GC_ERROR_OUT_OF_RANGE:
        case ARV_GC_ERROR_ENUM_ENTRY_NOT_FOUND:
        case ARV_GC_ERROR_INVALID_LENGTH:
            result = ePvErrOutOfRange;
            break;
        case ARV_GC_ERROR_NODE_NOT_FOUND:
            result = ePvErrNotFound;
            break;
        case ARV_GC_ERROR_READ_ONLY:
            result = ePvErrForbidden;
            break;
        default:
            result = ePvErrInvalidSetup;
            break;
        }
    }
    g_error_free(error);
    return result;
}

// data is the handle registered in PvCameraOpen. The flag is not reset, so a handle that lost
// control stays unplugged until it is closed.
void OnControlLost(ArvGvDevice*, gpointer data)
{
    // Aravis calls this on its heartbeat thread: only note it.
    static_cast<tPvCamera*>(data)->bLost = true;
}

// For calls that need a working camera. Closing, ending a capture, waiting and clearing the queue
// test the pointers themselves and go on after a loss, so that a lost camera can still be wound
// up. A handle that was already closed is not recognised and must not be passed.
tPvErr CheckHandle(tPvHandle h)
{
    if (h == nullptr || h->pDevice == nullptr)
        return ePvErrBadHandle;
    if (h->bLost)
        return ePvErrUnplugged;
    return ePvErrSuccess;
}

// Before a control exchange: the camera still answers and still has us as
// its controller, or the handle is lost. bAlways for the commands (the
// trigger above all, the exchange a camera that just died meets first).
tPvErr Reach(tPvHandle h, bool bAlways = false)
{
    if (tPvErr e = CheckHandle(h))
        return e;
    const auto now = std::chrono::steady_clock::now();
    if (!bAlways && now - h->lastContact < kContactFresh)
        return ePvErrSuccess;
    std::uint32_t nPrivilege = 0;
    if (!h->pProbe)
        h->pProbe = std::make_unique<gvcp::CRegisterProbe>(h->nIp);
    const std::int32_t e = h->pProbe->Read(gvcp::RegControlPrivilege, nPrivilege, kProbeWaitMs, kProbeTries);
    if (e == ePvErrTimeout || e == ePvErrResources || (e == 0 && (nPrivilege & 3u) == 0))
    {
        h->bLost = true;
        return ePvErrUnplugged;
    }
    h->lastContact = now;
    return ePvErrSuccess;
}

// The result of an Aravis call on the handle; a control exchange that got no
// answer loses the handle.
tPvErr Outcome(tPvHandle h, GError* error)
{
    const bool bTimeout = error != nullptr && error->domain == ARV_DEVICE_ERROR && error->code == ARV_DEVICE_ERROR_TIMEOUT;
    const tPvErr e = FromGError(error);
    if (bTimeout)
        h->bLost = true;
    return e;
}

// The first candidate feature the camera has; null when it has none.
const char* ResolveFeature(tPvHandle h, const PvAttribute& attr)
{
    // The order in the table is the order of preference, and a null entry ends the list early.
    // This looks only at whether the camera describes the feature; Available asks whether it can
    // be used now.
    for (const char* f : attr.features)
    {
        if (f == nullptr)
            break;
        if (arv_device_get_feature(h->pDevice, f) != nullptr)
            return f;
    }
    return nullptr;
}

tPvErr Available(tPvHandle h, const char* szFeature)
{
    GError* error = nullptr;
    const gboolean ok = arv_device_is_feature_available(h->pDevice, szFeature, &error);
    if (error != nullptr)
        return Outcome(h, error);
    return ok ? ePvErrSuccess : ePvErrUnavailable;
}

// Prepares an access: the handle, the table entry and its feature.
tPvErr Resolve(tPvHandle h, const char* szName, const PvAttribute*& attr, const char*& szFeature)
{
    if (tPvErr e = Reach(h))
        return e;
    attr = FindPvAttribute(szName);
    if (attr == nullptr)
        return ePvErrNotFound;
    szFeature = nullptr;
    if (attr->route == PvRoute::UserNameRegister)
        return ePvErrSuccess;
    szFeature = ResolveFeature(h, *attr);
    if (szFeature == nullptr)
        return ePvErrNotFound;
    return Available(h, szFeature);
}

tPvErr SetEnumFeature(tPvHandle h, const char* szFeature, const char* szValue)
{
    GError* error = nullptr;
    if (tPvErr e = Available(h, szFeature))
        return e;
    arv_device_set_string_feature_value(h->pDevice, szFeature, szValue, &error);
    return Outcome(h, error);
}

// The trigger features that follow act on the frame start trigger (on
// SFNC cameras TriggerSelector picks which one they mean).
tPvErr SelectFrameStart(tPvHandle h)
{
    // Nobody else selects on a camera we control: once is enough, and the
    // trigger of every frame saves an exchange.
    if (h->bFrameStartSelected || arv_device_get_feature(h->pDevice, "TriggerSelector") == nullptr)
        return ePvErrSuccess;
    const tPvErr e = SetEnumFeature(h, "TriggerSelector", "FrameStart");
    h->bFrameStartSelected = e == ePvErrSuccess;
    return e;
}

// A feature the 32-bit access may use: not an enumeration, nor reached by another route.
tPvErr NumericFeature(tPvHandle h, const char* szName, const char*& szFeature, ArvGcNode*& node)
{
    const PvAttribute* attr = nullptr;
    if (tPvErr e = Resolve(h, szName, attr, szFeature))
        return e;
    if (szFeature == nullptr || attr->route != PvRoute::Feature)
        return ePvErrWrongType;
    node = arv_device_get_feature(h->pDevice, szFeature);
    // Enumerations are tested first because an Aravis enumeration node also passes as an integer.
    if (ARV_IS_GC_ENUMERATION(node) || !(ARV_IS_GC_FLOAT(node) || ARV_IS_GC_INTEGER(node)))
        return ePvErrWrongType;
    return ePvErrSuccess;
}

void ReleaseLater(gpointer object)
{
    std::lock_guard lock(g_disposeLock);
    try
    {
        g_disposals.emplace_back([object] { g_object_unref(object); });
    }
    catch (...)
    {
        g_object_unref(object); // no thread to be had: wait here instead
    }
}

void DropStream(tPvHandle h)
{
    // Their numbers may go to other sockets once the stream is gone.
    h->streamSockets.clear();
    h->packetSockets.clear();
    if (h->pQueued != nullptr)
    {
        // The stream owns the buffer once pushed; unref'ing the stream frees
        // it without touching the caller's memory, which it never owned.
        h->pQueued = nullptr;
        h->pQueuedFrame = nullptr;
    }
    if (h->pStream != nullptr)
    {
        if (h->bLost)
        {
            // Nothing may land in the caller's buffer once we return.
            if (!h->bStreamStopped)
                arv_stream_stop_thread(h->pStream, TRUE);
            ReleaseLater(h->pStream);
        }
        else
            g_object_unref(h->pStream);
        h->pStream = nullptr;
    }
}

// Sets the stream's sockets for a buffer of nBufferBytes (0: none queued, no
// payload packet may pass). False when a packet socket could not be guarded.
bool GuardStream(tPvHandle h, std::uint32_t nBufferBytes)
{
    bool bGuarded = true;
    if (h->packetSockets.empty())
        for (int fd : h->streamSockets)
        {
            streamguard::Guard(fd, h->nPacketData, nBufferBytes);
            if (nBufferBytes > 0) // with no buffer yet, the socket keeps the default room
                streamguard::ReserveFrame(fd, nBufferBytes);
        }
    else
        for (int fd : h->packetSockets)
            bGuarded = streamguard::GuardPacketSocket(fd, h->nIp, h->nHostIp, h->nStreamPort, h->nPacketData,
                                                      nBufferBytes) && bGuarded;
    h->nGuardedBytes = nBufferBytes;
    return bGuarded;
}

// Aravis makes its packet socket in the stream's thread, anew each time the
// thread starts, where this process may open one, and does not wait for it
// (its ring takes some 100 ms to set up). Until guarded, no payload packet
// passes. False when the socket that should come did not, or was not guarded.
bool FindPacketSockets(tPvHandle h)
{
    h->packetSockets.clear();
    const int probe = h->bRingAllowed ? ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL)) : -1;
    if (probe >= 0)
    {
        ::close(probe);
        const auto deadline = std::chrono::steady_clock::now() + kRingSetUpWithin;
        while ((h->packetSockets = streamguard::PacketSocketsFor(h->nIp, h->nStreamPort)).empty() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (h->packetSockets.empty())
            return false;
    }
    return GuardStream(h, 0);
}

std::uint32_t HostAddress(tPvHandle h)
{
    GSocketAddress* a = arv_gv_device_get_interface_address(ARV_GV_DEVICE(h->pDevice));
    if (a == nullptr || !G_IS_INET_SOCKET_ADDRESS(a))
        return 0;
    GInetAddress* ip = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(a));
    if (g_inet_address_get_family(ip) != G_SOCKET_FAMILY_IPV4)
        return 0;
    const guint8* b = g_inet_address_to_bytes(ip);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

tPvErr CreateStream(tPvHandle h, bool bPacketSocket = true)
{
    GError* error = nullptr;
    // Aravis takes its packet socket where it may (CAP_NET_RAW): a ring that
    // costs no call per packet. Where that socket cannot be guarded, the
    // plain UDP socket is used instead.
    arv_gv_device_set_stream_options(ARV_GV_DEVICE(h->pDevice), bPacketSocket ? ARV_GV_STREAM_OPTION_NONE
                                                                              : ARV_GV_STREAM_OPTION_PACKET_SOCKET_DISABLED);
    h->bRingAllowed = bPacketSocket;
    h->pStream = arv_device_create_stream(h->pDevice, nullptr, nullptr, &error);
    if (h->pStream == nullptr)
    {
        const tPvErr e = FromGError(error);
        return e == ePvErrSuccess ? ePvErrResources : e;
    }
    if (error != nullptr)
        g_error_free(error);
    // The stream's own port, not the camera's register: what sits between
    // them (a proxy, a NAT) may send from and to other ports.
    guint32 nPacketSize = 0;
    h->streamSockets.clear();
    h->packetSockets.clear();
    h->nGuardedBytes = 0;
    h->nStreamPort = arv_gv_stream_get_port(ARV_GV_STREAM(h->pStream));
    if (h->nStreamPort != 0 && arv_device_read_register(h->pDevice, kStreamChannelPacketSize, &nPacketSize, nullptr))
    {
        h->nHostIp = HostAddress(h);
        h->streamSockets = streamguard::SocketsOnPort(h->nStreamPort);
        nPacketSize &= 0xFFFF;
        h->nPacketData = nPacketSize > kIpUdpStream ? nPacketSize - kIpUdpStream : 0;
        if (!FindPacketSockets(h))
        {
            g_object_unref(h->pStream);
            h->pStream = nullptr;
            return bPacketSocket ? CreateStream(h, false) : ePvErrResources;
        }
        if (!h->packetSockets.empty())
            for (int fd : h->streamSockets)
                streamguard::DropAll(fd);
    }
    return ePvErrSuccess;
}

} // namespace

tPvErr PvInitialize()
{
    ++g_nInitialized;
    return ePvErrSuccess;
}

void PvUnInitialize()
{
    if (g_nInitialized > 0 && --g_nInitialized == 0)
        JoinDisposals();
}

std::uint32_t PvCameraListEx(tPvCameraInfo* pList, std::uint32_t nCount, std::uint32_t* pnConnected)
{
    // Asks for a new round on each call, so it takes at least the time discovery needs.
    return FillList(pList, nCount, pnConnected, true, true);
}

std::uint32_t PvCameraListUnreachableEx(tPvCameraInfo* pList, std::uint32_t nCount, std::uint32_t* pnConnected)
{
    return FillList(pList, nCount, pnConnected, false, false);
}

tPvErr PvCameraOpen(std::uint32_t nUniqueId, std::uint32_t nAccess, tPvHandle* pHandle)
{
    if (pHandle == nullptr)
        return ePvErrBadParameter;
    *pHandle = nullptr;
    // A camera that is back must not meet the late exchanges of a handle of
    // it that was given up while it was gone.
    JoinDisposals();
    if (nAccess != ePvAccessMaster)
        return ePvErrAccessDenied; // only the master access the plug-in needs is offered
    std::uint32_t nIp = 0;
    {
        std::lock_guard lock(g_lock);
        const KnownCamera* k = FindKnown(nUniqueId);
        if (k == nullptr)
            return ePvErrNotFound;
        if (!k->bReachable)
            return ePvErrAccessDenied;
        nIp = k->nIp;
    }
    const std::uint32_t nLocal = gvcp::LocalAddressFor(nIp);
    if (nLocal == 0)
        return ePvErrNotFound;
    in_addr local{htonl(nLocal)}, device{htonl(nIp)};
    GInetAddress* pLocal = g_inet_address_new_from_bytes(reinterpret_cast<guint8*>(&local), G_SOCKET_FAMILY_IPV4);
    GInetAddress* pDevice = g_inet_address_new_from_bytes(reinterpret_cast<guint8*>(&device), G_SOCKET_FAMILY_IPV4);
    GError* error = nullptr;
    ArvDevice* pArv = arv_gv_device_new(pLocal, pDevice, &error);
    g_object_unref(pLocal);
    g_object_unref(pDevice);
    if (pArv == nullptr)
    {
        const tPvErr e = FromGError(error);
        return e == ePvErrSuccess ? ePvErrNotFound : (e == ePvErrTimeout ? ePvErrNotFound : e);
    }
    if (error != nullptr)
        g_error_free(error);
    // Another host (or another handle of ours) is master: Aravis then opens
    // for monitoring only, which the plug-in cannot use.
    if (!arv_gv_device_is_controller(ARV_GV_DEVICE(pArv)))
    {
        g_object_unref(pArv);
        return ePvErrAccessDenied;
    }
    arv_device_set_range_check_policy(pArv, ARV_RANGE_CHECK_POLICY_ENABLE);
    arv_device_set_access_check_policy(pArv, ARV_ACCESS_CHECK_POLICY_ENABLE);
    auto* h = new (std::nothrow) tPvCamera;
    if (h == nullptr)
    {
        g_object_unref(pArv);
        return ePvErrResources;
    }
    h->pDevice = pArv;
    h->nIp = nIp;
    h->lastContact = std::chrono::steady_clock::now();
    h->nLostSignal = g_signal_connect(pArv, "control-lost", G_CALLBACK(OnControlLost), h);
    *pHandle = h;
    return ePvErrSuccess;
}

tPvErr PvCameraClose(tPvHandle h)
{
    if (h == nullptr)
        return ePvErrBadHandle;
    DropStream(h);
    if (h->pDevice != nullptr)
    {
        if (h->nLostSignal != 0)
            g_signal_handler_disconnect(h->pDevice, h->nLostSignal);
        if (h->bLost)
            ReleaseLater(h->pDevice);
        else
            g_object_unref(h->pDevice);
    }
    delete h;
    return ePvErrSuccess;
}

tPvErr PvCommandRun(tPvHandle h, const char* szName)
{
    const PvAttribute* attr = nullptr;
    const char* szFeature = nullptr;
    if (tPvErr e = Reach(h, true))
        return e;
    if (tPvErr e = Resolve(h, szName, attr, szFeature))
        return e;
    if (szFeature == nullptr)
        return ePvErrWrongType;
    if (attr->route == PvRoute::FrameStartFeature)
        if (tPvErr e = SelectFrameStart(h))
            return e;
    GError* error = nullptr;
    arv_device_execute_command(h->pDevice, szFeature, &error);
    return Outcome(h, error);
}

tPvErr PvAttrStringSet(tPvHandle h, const char* szName, const char* szValue)
{
    const PvAttribute* attr = nullptr;
    const char* szFeature = nullptr;
    if (szValue == nullptr)
        return ePvErrBadParameter;
    if (tPvErr e = Resolve(h, szName, attr, szFeature))
        return e;
    if (attr->route == PvRoute::UserNameRegister)
    {
        // 16 bytes with the terminator inside: discovery readers rightly refuse
        // a name without one.
        const std::size_t n = std::strlen(szValue);
        if (n >= gvcp::kUserNameBytes)
            return ePvErrOutOfRange;
        char bytes[gvcp::kUserNameBytes] = {};
        std::memcpy(bytes, szValue, n);
        GError* error = nullptr;
        arv_device_write_memory(h->pDevice, gvcp::RegUserName, sizeof bytes, bytes, &error);
        return Outcome(h, error);
    }
    GError* error = nullptr;
    arv_device_set_string_feature_value(h->pDevice, szFeature, szValue, &error);
    return Outcome(h, error);
}

tPvErr PvAttrEnumGet(tPvHandle h, const char* szName, char* szBuffer, std::size_t nSize, std::size_t* pnSize)
{
    const PvAttribute* attr = nullptr;
    const char* szFeature = nullptr;
    if (szBuffer == nullptr || nSize == 0)
        return ePvErrBadParameter;
    szBuffer[0] = '\0';
    if (tPvErr e = Resolve(h, szName, attr, szFeature))
        return e;
    if (szFeature == nullptr)
        return ePvErrWrongType;
    std::string value;
    GError* error = nullptr;
    if (attr->route == PvRoute::FrameStartTrigger)
    {
        if (tPvErr e = SelectFrameStart(h))
            return e;
        const char* mode = arv_device_get_string_feature_value(h->pDevice, "TriggerMode", &error);
        if (error != nullptr)
            return Outcome(h, error);
        if (mode != nullptr && std::strcmp(mode, "Off") == 0)
            value = "Freerun";
        else
        {
            const char* source = arv_device_get_string_feature_value(h->pDevice, "TriggerSource", &error);
            if (error != nullptr)
                return Outcome(h, error);
            value = source != nullptr ? source : "";
        }
    }
    else
    {
        const char* v = arv_device_get_string_feature_value(h->pDevice, szFeature, &error);
        if (error != nullptr)
            return Outcome(h, error);
        value = PvOurValue(*attr, v != nullptr ? v : "");
    }
    CopyText(szBuffer, nSize, value);
    if (pnSize != nullptr)
        *pnSize = value.size();
    return ePvErrSuccess;
}

tPvErr PvAttrEnumSet(tPvHandle h, const char* szName, const char* szValue)
{
    const PvAttribute* attr = nullptr;
    const char* szFeature = nullptr;
    if (szValue == nullptr)
        return ePvErrBadParameter;
    if (tPvErr e = Resolve(h, szName, attr, szFeature))
        return e;
    if (szFeature == nullptr)
        return ePvErrWrongType;
    if (attr->route == PvRoute::FrameStartTrigger)
    {
        if (tPvErr e = SelectFrameStart(h))
            return e;
        // Turns the trigger off and leaves TriggerSource as it was.
        if (std::strcmp(szValue, "Freerun") == 0)
            return SetEnumFeature(h, "TriggerMode", "Off");
        // Source first: some cameras refuse TriggerMode On without one.
        if (tPvErr e = SetEnumFeature(h, "TriggerSource", szValue))
            return e;
        // Reached only when the source was accepted, so a refused source leaves TriggerMode
        // unchanged.
        return SetEnumFeature(h, "TriggerMode", "On");
    }
    return SetEnumFeature(h, szFeature, PvCameraValue(*attr, szValue));
}

tPvErr PvAttrUint32Get(tPvHandle h, const char* szName, std::uint32_t* pnValue)
{
    if (pnValue == nullptr)
        return ePvErrBadParameter;
    const char* szFeature = nullptr;
    ArvGcNode* node = nullptr;
    if (tPvErr e = NumericFeature(h, szName, szFeature, node))
        return e;
    GError* error = nullptr;
    const double value = ARV_IS_GC_FLOAT(node)
                             ? arv_device_get_float_feature_value(h->pDevice, szFeature, &error)
                             : double(arv_device_get_integer_feature_value(h->pDevice, szFeature, &error));
    if (error != nullptr)
        return Outcome(h, error);
    if (!(value >= 0) || value > double(std::numeric_limits<std::uint32_t>::max()))
        return ePvErrOutOfRange;
    *pnValue = std::uint32_t(std::llround(value));
    return ePvErrSuccess;
}

tPvErr PvAttrUint32Set(tPvHandle h, const char* szName, std::uint32_t nValue)
{
    const char* szFeature = nullptr;
    ArvGcNode* node = nullptr;
    if (tPvErr e = NumericFeature(h, szName, szFeature, node))
        return e;
    GError* error = nullptr;
    if (ARV_IS_GC_FLOAT(node))
        arv_device_set_float_feature_value(h->pDevice, szFeature, double(nValue), &error);
    else
        arv_device_set_integer_feature_value(h->pDevice, szFeature, gint64(nValue), &error);
    return Outcome(h, error);
}

tPvErr PvCaptureStart(tPvHandle h)
{
    if (tPvErr e = Reach(h))
        return e;
    if (h->pStream != nullptr)
        return ePvErrBadSequence;
    return CreateStream(h);
}

// Succeeds without a stream as well, and after the camera was lost.
tPvErr PvCaptureEnd(tPvHandle h)
{
    if (h == nullptr || h->pDevice == nullptr)
        return ePvErrBadHandle;
    DropStream(h);
    return ePvErrSuccess;
}

tPvErr PvCaptureQueueFrame(tPvHandle h, tPvFrame* pFrame, void* pCallback)
{
    if (tPvErr e = CheckHandle(h))
        return e;
    if (pFrame == nullptr || pCallback != nullptr || pFrame->ImageBuffer == nullptr || pFrame->ImageBufferSize == 0)
        return ePvErrBadParameter;
    if (h->pStream == nullptr)
        return ePvErrBadSequence;
    if (h->pQueued != nullptr)
        return ePvErrQueueFull;
    if (pFrame->ImageBufferSize != h->nGuardedBytes && !GuardStream(h, pFrame->ImageBufferSize))
        return ePvErrResources;
    // Aravis writes the packets straight into the caller's buffer: no copy.
    ArvBuffer* b = arv_buffer_new(pFrame->ImageBufferSize, pFrame->ImageBuffer);
    if (b == nullptr)
        return ePvErrResources;
    pFrame->Status = ePvErrSuccess;
    pFrame->ImageSize = pFrame->Width = pFrame->Height = 0;
    h->pQueued = b;
    h->pQueuedFrame = pFrame;
    arv_stream_push_buffer(h->pStream, b);
    return ePvErrSuccess;
}

tPvErr PvCaptureWaitForFrameDone(tPvHandle h, tPvFrame* pFrame, std::uint32_t nTimeoutMs)
{
    if (h == nullptr || h->pDevice == nullptr)
        return ePvErrBadHandle;
    if (pFrame == nullptr || pFrame != h->pQueuedFrame || h->pStream == nullptr)
        return ePvErrBadParameter;
    ArvBuffer* b = arv_stream_timeout_pop_buffer(h->pStream, guint64(nTimeoutMs) * 1000);
    if (b == nullptr)
    {
        if (!h->bLost && std::chrono::steady_clock::now() - h->lastContact >= kWaitProbeEvery)
            Reach(h);
        return h->bLost ? ePvErrUnplugged : ePvErrTimeout;
    }
    h->pQueued = nullptr;
    h->pQueuedFrame = nullptr;
    switch (arv_buffer_get_status(b))
    {
    case ARV_BUFFER_STATUS_SUCCESS:
        pFrame->Status = ePvErrSuccess;
        h->lastContact = std::chrono::steady_clock::now();
        break;
    case ARV_BUFFER_STATUS_MISSING_PACKETS:
    case ARV_BUFFER_STATUS_WRONG_PACKET_ID:
    case ARV_BUFFER_STATUS_TIMEOUT: // packets still missing when the frame's time was up
        pFrame->Status = ePvErrDataMissing;
        break;
    case ARV_BUFFER_STATUS_SIZE_MISMATCH:
        pFrame->Status = ePvErrBufferTooSmall;
        break;
    case ARV_BUFFER_STATUS_ABORTED:
        pFrame->Status = ePvErrCancelled;
        break;
    default:
        pFrame->Status = ePvErrDataLost;
        break;
    }
    if (pFrame->Status == ePvErrSuccess)
    {
        // The frame claims its geometry; believe it only as far as the buffer goes.
        const gint w = arv_buffer_get_image_width(b);
        const gint ht = arv_buffer_get_image_height(b);
        size_t nData = 0, nReceived = 0;
        arv_buffer_get_image_data(b, &nData);
        arv_buffer_get_data(b, &nReceived);
        if (arv_buffer_get_payload_type(b) != ARV_BUFFER_PAYLOAD_TYPE_IMAGE ||
            arv_buffer_get_image_pixel_format(b) != ARV_PIXEL_FORMAT_MONO_8)
            pFrame->Status = ePvErrInvalidSetup;
        else if (w <= 0 || ht <= 0 || std::uint64_t(w) * std::uint64_t(ht) > pFrame->ImageBufferSize ||
                 std::uint64_t(w) * std::uint64_t(ht) > nData)
            pFrame->Status = ePvErrBufferTooSmall;
        else if (std::uint64_t(w) * std::uint64_t(ht) > nReceived)
            pFrame->Status = ePvErrDataMissing; // ended before its pixels did: part of it is the last frame's
        else
        {
            pFrame->Width = std::uint32_t(w);
            pFrame->Height = std::uint32_t(ht);
            pFrame->ImageSize = pFrame->Width * pFrame->Height;
            pFrame->FrameCount = std::uint32_t(arv_buffer_get_frame_id(b));
        }
    }
    g_object_unref(b);
    return ePvErrSuccess;
}

tPvErr PvCaptureQueueClear(tPvHandle h)
{
    if (h == nullptr || h->pDevice == nullptr)
        return ePvErrBadHandle;
    if (h->pQueued == nullptr)
        return ePvErrSuccess;
    // A frame may still arrive into the caller's buffer as long as the stream
    // holds it: stop the stream's thread, which drops every buffer it holds,
    // then let it run again for the next frame.
    arv_stream_stop_thread(h->pStream, TRUE);
    h->pQueued = nullptr;
    h->pQueuedFrame = nullptr;
    if (h->bLost)
    {
        h->bStreamStopped = true;
        return ePvErrUnplugged;
    }
    arv_stream_start_thread(h->pStream);
    if (!h->packetSockets.empty() && !FindPacketSockets(h))
        return ePvErrResources;
    return ePvErrSuccess;
}

namespace {

// The configuration register has a bit for every method that is on, and
// link-local addressing always is; the settings name the one in force.
std::uint32_t MethodInForce(std::uint32_t nBits)
{
    if (nBits & ePvIpConfigPersistent)
        return ePvIpConfigPersistent;
    if (nBits & ePvIpConfigDhcp)
        return ePvIpConfigDhcp;
    return nBits & ePvIpConfigAutoIp;
}

} // namespace

tPvErr PvCameraIpSettingsGet(std::uint32_t nUniqueId, tPvIpSettings* pSettings)
{
    if (pSettings == nullptr)
        return ePvErrBadParameter;
    KnownCamera k;
    {
        std::lock_guard lock(g_lock);
        const KnownCamera* p = FindKnown(nUniqueId);
        if (p == nullptr)
            return ePvErrNotFound;
        k = *p;
    }
    std::memset(pSettings, 0, sizeof *pSettings);
    if (!k.bReachable)
    {
        // Only its discovery answer is known; it holds the current settings.
        pSettings->ConfigMode = MethodInForce(k.info.nIpCurrent);
        pSettings->ConfigModeSupport = k.info.nIpOptions;
        pSettings->CurrentIpAddress = pSettings->PersistentIpAddr = htonl(k.info.nIp);
        pSettings->CurrentIpSubnet = pSettings->PersistentIpSubnet = htonl(k.info.nSubnet);
        pSettings->CurrentIpGateway = pSettings->PersistentIpGateway = htonl(k.info.nGateway);
        return ePvErrSuccess;
    }
    std::vector<std::uint32_t> values;
    const std::vector<std::uint32_t> regs = {gvcp::RegIpConfigOptions, gvcp::RegIpConfigCurrent,
                                             gvcp::RegCurrentIp,        gvcp::RegCurrentSubnet,
                                             gvcp::RegCurrentGateway,   gvcp::RegPersistentIp,
                                             gvcp::RegPersistentSubnet, gvcp::RegPersistentGateway};
    const std::int32_t e = gvcp::ReadRegisters(k.nIp, regs, values);
    if (e != 0)
        return tPvErr(e);
    pSettings->ConfigModeSupport = values[0] & 7;
    pSettings->ConfigMode = MethodInForce(values[1]);
    pSettings->CurrentIpAddress = htonl(values[2]);
    pSettings->CurrentIpSubnet = htonl(values[3]);
    pSettings->CurrentIpGateway = htonl(values[4]);
    pSettings->PersistentIpAddr = htonl(values[5]);
    pSettings->PersistentIpSubnet = htonl(values[6]);
    pSettings->PersistentIpGateway = htonl(values[7]);
    return ePvErrSuccess;
}

// Stores the address settings in the camera. A reachable camera is written to directly; an
// unreachable one is first forced onto an address by broadcast. The known entry keeps the old
// address until the next discovery.
tPvErr PvCameraIpSettingsChange(std::uint32_t nUniqueId, const tPvIpSettings* pSettings)
{
    if (pSettings == nullptr)
        return ePvErrBadParameter;
    const std::uint32_t mode = pSettings->ConfigMode & 7;
    // Exactly one mode must be given; a combination of them is refused.
    if (mode != ePvIpConfigPersistent && mode != ePvIpConfigDhcp && mode != ePvIpConfigAutoIp)
        return ePvErrBadParameter;
    KnownCamera k;
    {
        std::lock_guard lock(g_lock);
        const KnownCamera* p = FindKnown(nUniqueId);
        if (p == nullptr)
            return ePvErrNotFound;
        k = *p;
    }
    const std::uint32_t ip = ntohl(pSettings->PersistentIpAddr);
    const std::uint32_t mask = ntohl(pSettings->PersistentIpSubnet);
    const std::uint32_t gateway = ntohl(pSettings->PersistentIpGateway);
    // A persistent setup needs an address and a mask, while a gateway of 0 is accepted.
    if (mode == ePvIpConfigPersistent && (ip == 0 || mask == 0))
        return ePvErrBadParameter;
    std::uint32_t target = k.nIp;
    if (!k.bReachable)
    {
        // A camera on another network hears only broadcasts: force the new
        // address on it (all zeros makes it restart DHCP / link-local), then
        // store the settings through the address it has now.
        if (k.info.nMac == 0)
            return ePvErrUnavailable;
        const bool bStatic = mode == ePvIpConfigPersistent;
        const std::int32_t e = gvcp::ForceIp(gvcp::DiscoveryTargets(), k.info.nMac, bStatic ? ip : 0,
                                             bStatic ? mask : 0, bStatic ? gateway : 0);
        if (e != 0)
            return tPvErr(e);
        // The address the camera will obtain is not known here, so no unicast write can follow.
        if (!bStatic)
            return ePvErrSuccess;
        // The camera should now answer at the address just forced on it, no longer at the one from
        // its discovery answer.
        target = ip;
    }
    // The mode goes last, behind the addresses it relies on. For a persistent address it is bits 0
    // and 2, so 5; for the other modes it is the only write.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
    if (mode == ePvIpConfigPersistent)
        writes = {{gvcp::RegPersistentIp, ip}, {gvcp::RegPersistentSubnet, mask}, {gvcp::RegPersistentGateway, gateway}};
    // Link-local addressing stays on: GigE Vision requires it as the last resort.
    writes.push_back({gvcp::RegIpConfigCurrent, mode | ePvIpConfigAutoIp});
    return tPvErr(gvcp::WriteRegistersAsController(target, writes));
}
