/*
 * Implements the net layer over POSIX sockets for every non-Windows build, with port sharing and
 * steering on Linux only. recv, send and poll are retried when a signal interrupts them, so
 * callers see only real failures, which LastError reads back from errno. Sockets are created and
 * accepted close-on-exec. Setters report whether setsockopt or fcntl succeeded, except
 * SetKeepAliveTimes and AllowPortReuse, which ignore failure.
 */
#ifndef _WIN32

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/filter.h>
#endif

#include <cerrno>

#include "platform/net.h"
#include "platform/system_sockets.h"

namespace net {

// POSIX sockets need no library start-up.
bool StartSockets() {
    return true;
}

Socket CreateTcpSocket() {
    // SOCK_CLOEXEC keeps the descriptor out of programs started through exec.
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

Socket CreateUdpSocket() {
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

Socket Accept(Socket listener, std::uint32_t* peerAddr, std::uint16_t* peerPort) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // accept4 without SOCK_NONBLOCK gives a blocking socket even from a
    // non-blocking listener.
    const Socket socket =
        ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    // The peer outputs are written only when accept succeeded.
    if (socket != kInvalidSocket && peerAddr != nullptr) {
        *peerAddr = address.sin_addr.s_addr;
    }
    if (socket != kInvalidSocket && peerPort != nullptr) {
        *peerPort = ntohs(address.sin_port);
    }
    return socket;
}

int Recv(Socket socket, char* buffer, int length) {
    ssize_t received;
    do {
        received = ::recv(socket, buffer, static_cast<size_t>(length), 0);
    } while (received < 0 && errno == EINTR);
    return static_cast<int>(received);
}

int Send(Socket socket, const char* data, int length) {
    ssize_t sent;
    do {
        sent = ::send(socket, data, static_cast<size_t>(length), kSendFlags);
    } while (sent < 0 && errno == EINTR);
    return static_cast<int>(sent);
}

void Shutdown(Socket socket, ShutdownHow how) {
    const int mode = how == ShutdownHow::Receive ? SHUT_RD
                     : how == ShutdownHow::Send  ? SHUT_WR
                                                 : SHUT_RDWR;
    ::shutdown(socket, mode);
}

void Close(Socket socket) {
    ::close(socket);
}

int LastError() {
    return errno;
}

bool IsTransientAcceptError(int error) {
    // ECONNABORTED and EPROTO mean a client gave up before it was accepted; the listener itself
    // still works.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED ||
           error == EPROTO;
}

bool IsClosedListenerError(int error) {
    // The codes accept gives for a descriptor that is closed, is not a socket, or no longer
    // listens.
    return error == EBADF || error == ENOTSOCK || error == EINVAL;
}

bool SetBlocking(Socket socket, bool blocking) {
    const int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    // Only O_NONBLOCK changes; the other status flags are written back as read.
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(socket, F_SETFL, wanted) == 0;
}

bool SetNoDelay(Socket socket) {
    const int on = 1;
    return ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool SetReceiveTimeout(Socket socket, int timeoutMs) {
    timeval wait{};
    // Example: 1500 ms gives 1 s and 500000 µs.
    wait.tv_sec = timeoutMs / 1000;
    wait.tv_usec = static_cast<suseconds_t>(timeoutMs % 1000) * 1000;
    return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
}

void SetKeepAliveTimes(Socket socket) {
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
    const int idleSeconds = kKeepAliveIdleSeconds;
    const int intervalSeconds = kKeepAliveIntervalSeconds;
    const int probes = kKeepAliveProbes;
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#endif
}

void AllowPortReuse(Socket socket) {
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

bool SharePort(Socket socket) {
#ifdef __linux__
    const int on = 1;
    return ::setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0;
#else
    (void)socket;
    return false;
#endif
}

bool SteerSharedPort(Socket listener, unsigned index) {
#ifdef __linux__
    // A classic BPF program that picks the listener: it only returns the index.
    sock_filter pick[] = {{BPF_RET | BPF_K, 0, 0, index}};
    const sock_fprog program{1, pick};
    return ::setsockopt(listener, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program,
                        sizeof program) == 0;
#else
    (void)listener;
    (void)index;
    return false;
#endif
}

bool WaitReadable(Socket socket, int timeoutMs) {
    pollfd entry{socket, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    // Both a time-out (0) and a failure (-1) give false.
    return ready > 0;
}

}  // namespace net

#endif
