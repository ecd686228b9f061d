// A connect that asks for no wait when none is needed: a target on this
// machine has answered by the time the connect call returns, and the
// connection then goes on at once, without registering for the socket's
// first writable edge or checking its error afterwards. A target further away
// is waited for as usual.
#pragma once

#include <asio/ip/tcp.hpp>

#include <optional>
#include <system_error>
#include <utility>

enum class ConnectStart { kAnswered, kPending, kFailed };

// Starts connecting `socket` (open and non-blocking) to `address`; `error`
// is set when the attempt failed outright.
ConnectStart StartConnect(asio::ip::tcp::socket& socket, const asio::ip::tcp::endpoint& address,
                          std::error_code& error);

// How a pending connect ended once its socket was reported writable; none
// while it is still under way. The reactor may report a socket that was
// ready before the connect began (a fresh socket reads as hung up), so the
// report alone proves nothing.
std::optional<std::error_code> ConnectOutcome(asio::ip::tcp::socket& socket);

// Calls `done` once the pending connect of `socket` has ended. A stale
// report is waited past; a socket reported again and again without its
// connect ending has failed, rather than spin until the connect time-out.
template <class Handler>
void AwaitConnect(asio::ip::tcp::socket& socket, Handler done, int staleReports = 0) {
    // The caller keeps `socket` alive for as long as `done` is pending.
    socket.async_wait(asio::ip::tcp::socket::wait_write,
                      [&socket, done = std::move(done), staleReports](std::error_code ec) mutable {
                          if (!ec) {
                              const std::optional<std::error_code> outcome = ConnectOutcome(socket);
                              if (!outcome && staleReports < 2) {
                                  AwaitConnect(socket, std::move(done), staleReports + 1);
                                  return;
                              }
                              ec = outcome ? *outcome
                                           : std::make_error_code(std::errc::not_connected);
                          }
                          done(ec);
                      });
}

// Connects `socket` (open and non-blocking) to `address` and calls
// `done(error)`: before returning when the target answered or refused within
// the call, otherwise once it answers, refuses, or the socket is closed
// (operation_aborted). On Windows asio's own connect runs: a refusal there
// shows only as an exception on the socket, which a writable wait misses.
template <class Handler>
void ConnectSocket(asio::ip::tcp::socket& socket, const asio::ip::tcp::endpoint& address,
                   Handler done) {
#if defined(__linux__)
    std::error_code error;
    switch (StartConnect(socket, address, error)) {
        case ConnectStart::kAnswered:
            done(std::error_code());
            return;
        case ConnectStart::kFailed:
            done(error);
            return;
        case ConnectStart::kPending:
            AwaitConnect(socket, std::move(done));
            return;
    }
#else
    socket.async_connect(address, std::move(done));
#endif
}
