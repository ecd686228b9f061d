// Sockets the event engine opened or accepted itself, and so knows more about
// than asio can: each is non-blocking from the start and has no duplicate
// elsewhere. Telling asio so spares a system call each time it would find out
// for itself (an `ioctl` to make a socket non-blocking, an `epoll_ctl` to
// take a closing socket out of its reactor), where asio can be told
// (asio_internals.h).
#pragma once

#include <asio/ip/tcp.hpp>

#include <system_error>

// Opens `socket` non-blocking, in one call where the system allows it and
// asio can be told.
std::error_code OpenNonBlocking(asio::ip::tcp::socket& socket, const asio::ip::tcp& protocol);

// Opens a socket for a target: non-blocking, with no delay and keep-alive set
// before it connects, which takes those calls off the path of a client
// waiting for its target.
std::error_code OpenTargetSocket(asio::ip::tcp::socket& socket, const asio::ip::tcp& protocol);

// Sets no delay and keep-alive on an open socket for a target.
void SetUpTargetSocket(asio::ip::tcp::socket& socket);

// Hands `handle`, a socket no other descriptor refers to, to `socket`; when
// `nonBlocking`, the handle is non-blocking already.
std::error_code AssignOwned(asio::ip::tcp::socket& socket, const asio::ip::tcp& protocol,
                            asio::ip::tcp::socket::native_handle_type handle, bool nonBlocking);
