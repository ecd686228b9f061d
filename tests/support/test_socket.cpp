/*
 * Loopback TCP helpers for the tests, built for POSIX and Windows. An address text becomes a
 * SocketAddress of the IPv4 or IPv6 family, Open makes a stream socket of that family, and the
 * listen and connect functions bind or connect it; any failure returns an invalid TestSocket, and
 * the socket already opened closes in its destructor. TestSocket owns one net::Socket, and each of
 * its reads bounds its total wait by one steady-clock deadline. The free send and receive helpers
 * loop until the whole length has moved or the peer stops. On Linux, IsListening and
 * ListeningPortsOf find listeners by reading /proc: the TCP tables give listening rows with their
 * socket inodes, and each process's fd links show which inodes it holds.
 */
#include "test_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>
#endif

#include <algorithm>
#include <chrono>
#include <thread>

namespace testing_support {
namespace {

#ifdef _WIN32
using AddressLength = int;
constexpr int kNoSignal = 0;
#else
using AddressLength = socklen_t;
// MSG_NOSIGNAL turns a send to a peer that has gone into an error return instead of a SIGPIPE, so
// SendAll reports false and the test process keeps running.
constexpr int kNoSignal = MSG_NOSIGNAL;
#endif

// A loopback address text ("127.0.0.1", "127.0.0.2", "::1") as a socket address.
struct SocketAddress {
    // Large enough for either family, and zeroed so that fields MakeAddress never sets, such as
    // the IPv6 flow info and scope, stay 0.
    sockaddr_storage storage{};
    // Stays 0 when the text parsed as neither family; Open and ConnectFrom treat 0 as failure.
    AddressLength length = 0;
    int family() const { return storage.ss_family; }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

SocketAddress MakeAddress(const std::string& text, std::uint16_t port) {
    SocketAddress address;
    // Both views alias the same storage, and only the family whose parse succeeds gets its family
    // and port set.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        address.length = sizeof *v4;
    } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        address.length = sizeof *v6;
    }
    return address;
}

// Not inherited by the programs a test starts, which would hold it open.
TestSocket Open(const SocketAddress& address) {
    // An address that did not parse yields an invalid socket, so callers need to test only
    // valid().
    if (address.length == 0) {
        return TestSocket();
    }
#ifdef _WIN32
    return TestSocket(::socket(address.family(), SOCK_STREAM, 0));
#else
    // Close-on-exec is set when the socket is created, so no child started before a later flag
    // change could inherit the descriptor.
    return TestSocket(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
#endif
}

// Takes the address by value because SocketAddress::get() is not const.
bool ConnectAddress(const TestSocket& socket, SocketAddress address) {
    return ::connect(socket.fd(), address.get(), address.length) == 0;
}

// Meaningful only right after a failed non-blocking connect, before another call changes errno.
// POSIX reports a connect still in progress as EINPROGRESS; Winsock reports it as WSAEWOULDBLOCK.
bool WouldBlock() {
#ifdef _WIN32
    return WSAGetLastError() == WSAEWOULDBLOCK;
#else
    return errno == EINPROGRESS;
#endif
}

// Winsock takes the timeout as a DWORD of milliseconds and POSIX as a timeval, so 2500 ms becomes
// {2, 500000}. A failing setsockopt is ignored.
void SetTimeout(net::Socket socket, int option, int milliseconds) {
#ifdef _WIN32
    const DWORD timeout = static_cast<DWORD>(milliseconds);
#else
    const timeval timeout{milliseconds / 1000,
                          static_cast<suseconds_t>(milliseconds % 1000) * 1000};
#endif
    ::setsockopt(socket, SOL_SOCKET, option, reinterpret_cast<const char*>(&timeout),
                 sizeof timeout);
}

// The length is narrowed to int to suit the Winsock signature. The result is the byte count, 0 for
// an orderly end, or negative for an error or a receive timeout.
int ReceiveSome(net::Socket socket, char* buffer, std::size_t length) {
    return static_cast<int>(::recv(socket, buffer, static_cast<int>(length), 0));
}

}  // namespace

// The self-check keeps Close from shutting the very socket about to be taken. The current socket
// closes first, then this takes other's, which leaves other invalid.
TestSocket& TestSocket::operator=(TestSocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_socket = other.Release();
    }
    return *this;
}

// Hands ownership to the caller; afterwards neither Close nor the destructor touches that socket.
net::Socket TestSocket::Release() {
    const net::Socket socket = m_socket;
    m_socket = net::kInvalidSocket;
    return socket;
}

// Release runs before the close so that m_socket is already invalid; a second Close, or the
// destructor, then does nothing.
void TestSocket::Close() {
    if (valid()) {
        net::Close(Release());
    }
}

// Returns false without sending when the socket is invalid.
bool TestSocket::Send(const std::string& data) {
    return valid() && SendAll(m_socket, data.data(), data.size());
}

// One deadline covers the whole read, and each wait gets only the time left: of 5000 ms, if 3000
// are spent, the next wait gets 2000. Each recv asks for at most the bytes still missing, so bytes
// past count stay in the socket for the next read.
std::string TestSocket::Read(std::size_t count, int timeoutMs) {
    std::string data;
    char buffer[16384];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (valid() && data.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !net::WaitReadable(m_socket, static_cast<int>(left.count()))) {
            break;
        }
        const std::size_t wanted = std::min(sizeof buffer, count - data.size());
        const int received = net::Recv(m_socket, buffer, static_cast<int>(wanted));
        // 0 is the peer's end and a negative value an error; either way the caller gets what
        // arrived, which is shorter than count.
        if (received <= 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(received));
    }
    return data;
}

// The send runs on its own thread so that replies are drained while a large send is still under
// way; with an echo peer and no reader, both directions' buffers could fill and the send would
// stall.
std::string TestSocket::SendAllAndReadBack(const std::string& data, bool* sawEnd, int timeoutMs) {
    std::thread sender([&] {
        Send(data);
        ShutdownSend();
    });
    std::string back = ReadToEnd(sawEnd, timeoutMs);
    // Joined before returning because the thread's lambda refers to this socket and to data.
    sender.join();
    return back;
}

// *sawEnd starts false, so a time-out or a failed wait reports false; it turns true only on an
// orderly end. There is no byte limit, only the deadline.
std::string TestSocket::ReadToEnd(bool* sawEnd, int timeoutMs) {
    std::string data;
    char buffer[16384];
    *sawEnd = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !net::WaitReadable(m_socket, static_cast<int>(left.count()))) {
            return data;
        }
        const int received = net::Recv(m_socket, buffer, sizeof buffer);
        if (received <= 0) {
            *sawEnd = received == 0;  // an orderly end, not a reset
            return data;
        }
        data.append(buffer, static_cast<std::size_t>(received));
    }
}

TestSocket ListenAt(const std::string& address, std::uint16_t port, int backlog) {
    net::StartSockets();
    SocketAddress local = MakeAddress(address, port);
    TestSocket socket = Open(local);
    if (!socket.valid()) {
        return socket;
    }
    net::AllowPortReuse(socket.fd());
    // Either failure returns a new invalid socket; the one already opened is closed by its
    // destructor on return.
    if (::bind(socket.fd(), local.get(), local.length) != 0 || !net::Listen(socket.fd(), backlog)) {
        return TestSocket();
    }
    return socket;
}

// Port 0 lets the system choose, and the chosen port is read back for the caller. When listening
// fails, *port is set to 0 through BoundPort.
TestSocket Listen(int backlog, std::uint16_t* port) {
    TestSocket socket = ListenAt("127.0.0.1", 0, backlog);
    if (port != nullptr) {
        *port = BoundPort(socket.fd());
    }
    return socket;
}

// An invalid socket gives 0, the value callers read as "no port".
std::uint16_t BoundPort(net::Socket socket) {
    return socket == net::kInvalidSocket ? 0 : static_cast<std::uint16_t>(net::LocalPort(socket));
}

std::string PeerAddressOf(net::Socket socket) {
    sockaddr_storage address{};
    AddressLength length = sizeof address;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::string();
    }
    // Picks the address field of the family getpeername reported, so an IPv6 peer is printed from
    // sin6_addr, as in "::1".
    const void* raw =
        address.ss_family == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&address)->sin_addr);
    char text[INET6_ADDRSTRLEN] = {};
    // A failing inet_ntop also gives "", the same as a failing getpeername.
    return ::inet_ntop(address.ss_family, raw, text, sizeof text) != nullptr ? text : "";
}

// The socket is bound but never made to listen, so connections to it are refused while the bind
// holds the port. When bind fails, the socket is closed and *port becomes 0. port is dereferenced
// without a null check.
TestSocket RefusingPort(std::uint16_t* port) {
    net::StartSockets();
    SocketAddress local = MakeAddress("127.0.0.1", 0);
    TestSocket socket = Open(local);
    if (socket.valid() && ::bind(socket.fd(), local.get(), local.length) != 0) {
        socket.Close();
    }
    *port = BoundPort(socket.fd());
    return socket;
}

TestSocket ConnectTo(const std::string& address, std::uint16_t port) {
    net::StartSockets();
    const SocketAddress remote = MakeAddress(address, port);
    TestSocket socket = Open(remote);
    if (!socket.valid() || !ConnectAddress(socket, remote)) {
        return TestSocket();
    }
    return socket;
}

TestSocket Connect(std::uint16_t port) {
    return ConnectTo("127.0.0.1", port);
}

// The socket takes the remote's IPv4 family. Binding to source with port 0 before the connect
// fixes the client's address while the system picks its port. Text that does not parse fails at
// once through length 0.
TestSocket ConnectFrom(const std::string& source, std::uint16_t port) {
    SocketAddress local = MakeAddress(source, 0);
    const SocketAddress remote = MakeAddress("127.0.0.1", port);
    TestSocket socket = Open(remote);
    if (!socket.valid() || local.length == 0 ||
        ::bind(socket.fd(), local.get(), local.length) != 0 || !ConnectAddress(socket, remote)) {
        return TestSocket();
    }
    return socket;
}

// The socket is made non-blocking before connect, so connect returns at once. A connect still in
// progress counts as success, as does one that completes at once. The caller learns the outcome
// later, for example by waiting until the socket is writable.
TestSocket ConnectNonBlocking(std::uint16_t port) {
    const SocketAddress remote = MakeAddress("127.0.0.1", port);
    TestSocket socket = Open(remote);
    if (!socket.valid() || !net::SetBlocking(socket.fd(), false) ||
        (!ConnectAddress(socket, remote) && !WouldBlock())) {
        return TestSocket();
    }
    return socket;
}

void SetNonBlocking(net::Socket socket, bool on) {
    // The sense is inverted: on == true means the socket does not block.
    net::SetBlocking(socket, !on);
}

void SetReceiveTimeout(net::Socket socket, int milliseconds) {
    SetTimeout(socket, SO_RCVTIMEO, milliseconds);
}

void SetSendTimeout(net::Socket socket, int milliseconds) {
    SetTimeout(socket, SO_SNDTIMEO, milliseconds);
}

// l_onoff 1 with l_linger 0 makes a later close drop unsent data and send a reset.
void SetAbortiveClose(net::Socket socket) {
    linger option{};
    option.l_onoff = 1;
    option.l_linger = 0;
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option),
                 sizeof option);
}

// Loops because send may take only part of the buffer; e.g. 100000 bytes may go as 65536 and then
// 34464. A zero or failing send returns false, and by then some bytes may already have gone.
bool SendAll(net::Socket socket, const void* data, std::size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const auto sent = ::send(socket, bytes, static_cast<int>(length), kNoSignal);
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

// *clean becomes true only when recv returns 0. An error or a receive timeout (negative), or
// reaching limit, leaves it false.
std::string ReceiveUntilEnd(net::Socket socket, std::size_t limit, bool* clean) {
    std::string text;
    char buffer[16384];
    bool ended = false;
    while (text.size() < limit) {
        const int got = ReceiveSome(socket, buffer, sizeof buffer);
        if (got == 0) {
            ended = true;
            break;
        }
        if (got < 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    if (clean != nullptr) {
        *clean = ended;
    }
    return text;
}

// Each recv asks only for the bytes still missing, so nothing past length is consumed. Any 0 or
// negative result returns false and leaves the buffer partly filled.
bool ReceiveExactly(net::Socket socket, void* data, std::size_t length) {
    char* bytes = static_cast<char*>(data);
    while (length > 0) {
        const int got = ReceiveSome(socket, bytes, length);
        if (got <= 0) {
            return false;
        }
        bytes += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

#ifndef _WIN32
namespace {

// One row of /proc/net/tcp or tcp6. The inode is what ties the row to a process's descriptor
// links.
struct ListeningSocket {
    // Kept as hex text, so ReachableListeners compares it as a string.
    std::string host;  // the local address in the table's hex form
    std::uint16_t port = 0;
    std::string inode;
};

// The listening sockets of one kernel table, /proc/net/tcp or tcp6.
std::vector<ListeningSocket> ListeningIn(const char* tablePath) {
    std::vector<ListeningSocket> found;
    std::ifstream table(tablePath);
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        // "  0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000
        //  1000 0 12345 ...": local address, remote, state, queues, timer, retransmits,
        // uid, timeout, inode
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        const std::size_t colon = local.find(':');
        if (colon == std::string::npos || state != "0A") {
            continue;
        }
        found.push_back(
            {local.substr(0, colon),
             static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16)), inode});
    }
    return found;
}

// Listening sockets a client of 127.0.0.1 reaches: IPv4 on loopback or any
// address, or dual-stack on any address.
std::vector<ListeningSocket> ReachableListeners() {
    std::vector<ListeningSocket> reachable;
    for (const ListeningSocket& socket : ListeningIn("/proc/net/tcp")) {
        if (socket.host == "0100007F" || socket.host == "00000000") {
            reachable.push_back(socket);
        }
    }
    for (const ListeningSocket& socket : ListeningIn("/proc/net/tcp6")) {
        if (socket.host == "00000000000000000000000000000000") {
            reachable.push_back(socket);
        }
    }
    return reachable;
}

// The process and every process below it: a program may start the one that
// listens (Wine's loader, a shell script).
std::set<pid_t> ProcessTree(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // pid, its parent
    if (DIR* processes = opendir("/proc")) {
        while (const dirent* entry = readdir(processes)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            // "123 (name) S 45 ...": the parent comes after the name, which may hold blanks.
            std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
            std::string text;
            std::getline(stat, text);
            // The last ')' is used, so a ')' inside the name cannot cut the parse short.
            const std::size_t close = text.rfind(')');
            if (pid <= 0 || close == std::string::npos) {
                continue;
            }
            std::istringstream rest(text.substr(close + 1));
            std::string state;
            pid_t parent = 0;
            rest >> state >> parent;
            parents.emplace_back(pid, parent);
        }
        closedir(processes);
    }
    std::set<pid_t> tree = {root};
    // Each pass adds the children of what is known; a tree deeper than the
    // process count cannot be.
    for (std::size_t pass = 0; pass < parents.size(); ++pass) {
        const std::size_t before = tree.size();
        for (const auto& [pid, parent] : parents) {
            if (tree.count(parent) != 0) {
                tree.insert(pid);
            }
        }
        if (tree.size() == before) {
            break;
        }
    }
    return tree;
}

// The inodes of the sockets among a process's descriptors, added to inodes.
void AddSocketInodes(pid_t pid, std::set<std::string>& inodes) {
    const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
    DIR* descriptors = opendir(directory.c_str());
    if (descriptors == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(descriptors)) {
        char target[64] = {};
        const std::string path = directory + "/" + entry->d_name;
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        const std::string text(target, length > 0 ? static_cast<std::size_t>(length) : 0);
        // "socket:[12345]"
        if (text.rfind("socket:[", 0) == 0 && text.back() == ']') {
            inodes.insert(text.substr(8, text.size() - 9));
        }
    }
    closedir(descriptors);
}

}  // namespace

// Reads only /proc, so the check itself never opens a connection to the listener.
bool IsListening(std::uint16_t port) {
    const std::vector<ListeningSocket> listeners = ReachableListeners();
    return std::any_of(listeners.begin(), listeners.end(),
                       [&](const ListeningSocket& socket) { return socket.port == port; });
}

// Gathers the socket inodes of the process, or of its whole tree unless alone is set, then keeps
// the reachable listeners whose inode is among them. The tree is read at call time, so a child
// that has already exited is not counted.
std::set<std::uint16_t> ListeningPortsOf(pid_t pid, bool alone) {
    std::set<std::string> inodes;
    for (const pid_t member : alone ? std::set<pid_t>{pid} : ProcessTree(pid)) {
        AddSocketInodes(member, inodes);
    }
    std::set<std::uint16_t> ports;
    for (const ListeningSocket& socket : ReachableListeners()) {
        if (inodes.count(socket.inode) != 0) {
            ports.insert(socket.port);
        }
    }
    return ports;
}
#endif

}  // namespace testing_support
