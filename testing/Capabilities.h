#pragma once
// What a test may need of the system beyond an ordinary process, found out
// by trying it, never by the user id: uid 0 in a user namespace (unshare -r)
// lacks most of it. Each answer is empty when the capability is there and
// otherwise says why not, for GTEST_SKIP() << reason.
#include <filesystem>
#include <string>

namespace testcaps {

// Files can be given to another owner (chown to uid 65534).
const std::string& ChownProblem();

// setfacl can grant the group an entry on a file in dir (the file system
// keeps ACLs and the group is known here).
std::string AclProblem(const std::filesystem::path& dir, const std::string& strGroup);

// A socket's buffers can be set past the system's limit (SO_RCVBUFFORCE,
// SO_SNDBUFFORCE need CAP_NET_ADMIN of the network's owner).
const std::string& ForcedSocketBufferProblem();

// This process is in a private network namespace with loopback up: one of
// its own when it may make one (as root, or inside a user namespace of its
// own, as `unshare -rn` makes them), so that every developer's tests can
// reach nothing outside. Made once; must be asked before the process
// starts threads (a user namespace needs a single-threaded process).
const std::string& PrivateNetworkProblem();

} // namespace testcaps
