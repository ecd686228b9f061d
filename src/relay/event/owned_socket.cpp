#include "relay/event/owned_socket.h"

#include "platform/net.h"
#include "relay/event/asio_internals.h"

#if defined(__linux__)
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

using tcp = asio::ip::tcp;

}  // namespace

// A socket opened outside asio pays only where asio can be told what it is;
// otherwise assigning it would cost the ioctl and the epoll_ctl at its close
// that asio's own open spares.
std::error_code OpenNonBlocking(tcp::socket& socket, const tcp& protocol) {
    std::error_code ec;
#if defined(__linux__)
    if (AsioInternalsInUse()) {
        const int handle = ::socket(protocol.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                    protocol.protocol());
        if (handle < 0) {
            return {errno, std::system_category()};
        }
        ec = AssignOwned(socket, protocol, handle, true);
        if (ec) {
            ::close(handle);
        }
        return ec;
    }
#endif
    socket.open(protocol, ec);
    if (!ec) {
        socket.non_blocking(true, ec);
    }
    return ec;
}

std::error_code OpenTargetSocket(tcp::socket& socket, const tcp& protocol) {
    const std::error_code ec = OpenNonBlocking(socket, protocol);
    if (!ec) {
        SetUpTargetSocket(socket);
    }
    return ec;
}

// Keep-alive finds a target that vanished (a host that went down, a NAT that
// forgot the flow) even with no idle time-out; no delay keeps
// request/response latency down for small chunks.
void SetUpTargetSocket(tcp::socket& socket) {
    std::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    net::SetKeepAliveTimes(static_cast<net::Socket>(socket.native_handle()));
}

std::error_code AssignOwned(tcp::socket& socket, const tcp& protocol,
                            tcp::socket::native_handle_type handle, bool nonBlocking) {
    std::error_code ec;
    socket.assign(protocol, handle, ec);
    if (ec) {
        return ec;
    }
    TellAsioSoleOwner(socket);
    if (nonBlocking) {
        TellAsioNonBlocking(socket);
    }
    return ec;
}
