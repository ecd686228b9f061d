/*
 * Linux side of a connect that skips the wait when it can: StartConnect calls connect() directly
 * and, on an in-progress result, asks getpeername() whether the handshake already finished.
 * ConnectOutcome later judges a writable report by reading the socket's pending error first, then
 * its peer.
 */
#include "relay/event/connect_socket.h"

#if defined(__linux__)
#include <sys/socket.h>

#include <cerrno>

ConnectStart StartConnect(asio::ip::tcp::socket& socket, const asio::ip::tcp::endpoint& address,
                          std::error_code& error) {
    const int handle = socket.native_handle();
    if (::connect(handle, address.data(), static_cast<socklen_t>(address.size())) == 0) {
        return ConnectStart::kAnswered;
    }
    if (errno != EINPROGRESS && errno != EINTR) {  // either goes on by itself
        error.assign(errno, std::system_category());
        return ConnectStart::kFailed;
    }
    // Over loopback the handshake completes inside the call: the socket has
    // its peer already, which a connect still under way has not.
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return ::getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &length) == 0
               ? ConnectStart::kAnswered
               : ConnectStart::kPending;
}

std::optional<std::error_code> ConnectOutcome(asio::ip::tcp::socket& socket) {
    const int handle = socket.native_handle();
    int outcome = 0;
    socklen_t length = sizeof outcome;
    // Reading SO_ERROR also clears the pending error, so one call sees it.
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &outcome, &length) != 0) {
        return std::error_code(errno, std::system_category());
    }
    if (outcome != 0) {
        return std::error_code(outcome, std::system_category());
    }
    sockaddr_storage peer{};
    length = sizeof peer;
    // Success only once a peer exists: zero SO_ERROR alone also fits a connect not yet finished.
    if (::getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        return std::error_code();
    }
    // No error and no peer: still under way, so the caller waits again.
    if (errno == ENOTCONN) {
        return std::nullopt;
    }
    return std::error_code(errno, std::system_category());
}
#endif
