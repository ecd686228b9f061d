// An accept whose client socket is non-blocking from the start. Asio accepts
// with a plain accept(), so each client would cost an ioctl() to make it
// non-blocking before its first read; on Linux's reactor the accept here is
// asio's own, operation for operation, but made with accept4(). Elsewhere
// asio accepts, and the socket is made non-blocking later as before.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "relay/event/owned_socket.h"

#if defined(VORLANE_KNOWS_ASIO_REACTOR)
#include <sys/socket.h>
#include <unistd.h>

#include <asio/detail/epoll_reactor.hpp>
#include <asio/detail/reactor_op.hpp>
#include <cerrno>

namespace accept_detail {

using tcp = asio::ip::tcp;

// The acceptor's place in its reactor, which asio keeps in a private
// member. An explicit instantiation may name any member, and the friend it
// defines hands the member on.
template <auto Member>
struct AcceptorImplOf {
    friend auto& AcceptorState(tcp::acceptor& acceptor) {
        return (acceptor.*Member).get_implementation();
    }
};
template struct AcceptorImplOf<&tcp::acceptor::impl_>;
auto& AcceptorState(tcp::acceptor& acceptor);

// Queued on the listener's descriptor as asio queues its own accept: tried at
// once, then again each time the listener turns readable, until it yields a
// client or fails. A client accepted but never handed over (the context shut
// down first) is closed.
template <class Handler>
class AcceptOp : public asio::detail::reactor_op {
  public:
    AcceptOp(int listener, asio::io_context& context, Handler handler)
        : reactor_op(std::error_code(), &AcceptOp::Perform, &AcceptOp::Complete),
          m_listener(listener),
          m_context(context),
          m_handler(std::move(handler)) {}
    ~AcceptOp() {
        if (m_client >= 0) {
            ::close(m_client);
        }
    }
    AcceptOp(const AcceptOp&) = delete;
    AcceptOp& operator=(const AcceptOp&) = delete;

  private:
    static status Perform(reactor_op* base) {
        auto* op = static_cast<AcceptOp*>(base);
        for (;;) {
            socklen_t length = sizeof op->m_peer;
            const int client = ::accept4(op->m_listener, reinterpret_cast<sockaddr*>(&op->m_peer),
                                         &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client >= 0) {
                op->m_client = client;
                op->m_peerLength = length;
                return done;
            }
            // A client that left while queued is skipped, as asio does.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return not_done;
            }
            op->ec_.assign(errno, std::system_category());
            return done;
        }
    }

    // `owner` is null when the context shuts down with the accept pending:
    // the handler is then dropped, not called.
    static void Complete(void* owner, asio::detail::operation* base, const std::error_code&,
                         std::size_t) {
        std::unique_ptr<AcceptOp> op(static_cast<AcceptOp*>(base));
        if (owner == nullptr) {
            return;
        }
        std::error_code ec = op->ec_;
        tcp::socket client(op->m_context);
        tcp::endpoint peer;
        if (!ec) {
            const tcp protocol = op->m_peer.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
            ec = AssignOwned(client, protocol, op->m_client, true);
            if (!ec) {
                op->m_client = -1;  // the socket owns it now
                std::memcpy(peer.data(), &op->m_peer, op->m_peerLength);
                peer.resize(op->m_peerLength);
            }
        }
        Handler handler = std::move(op->m_handler);
        op.reset();
        handler(ec, std::move(client), peer);
    }

    int m_listener;
    asio::io_context& m_context;
    Handler m_handler;
    sockaddr_storage m_peer{};
    socklen_t m_peerLength = 0;
    int m_client = -1;
};

}  // namespace accept_detail

// Accepts the next client of `acceptor` as a socket of `context` and calls
// `done(error, client, peer)` on the acceptor's thread; closing the acceptor
// ends it with operation_aborted.
template <class Handler>
void AcceptNonBlocking(asio::ip::tcp::acceptor& acceptor, asio::io_context& context, Handler done) {
    using Op = accept_detail::AcceptOp<Handler>;
    // Non-blocking itself, or accept4() would wait for a client.
    if (acceptor.is_open() && !acceptor.non_blocking()) {
        std::error_code ignored;
        acceptor.non_blocking(true, ignored);
    }
    auto& state = accept_detail::AcceptorState(acceptor);
    auto& reactor = asio::use_service<asio::detail::epoll_reactor>(
        asio::query(acceptor.get_executor(), asio::execution::context));
    auto* op = new Op(state.socket_, context, std::move(done));
    reactor.start_op(asio::detail::epoll_reactor::read_op, state.socket_, state.reactor_data_, op,
                     false, true);
}

#else

template <class Handler>
void AcceptNonBlocking(asio::ip::tcp::acceptor& acceptor, asio::io_context& context, Handler done) {
    auto peer = std::make_shared<asio::ip::tcp::endpoint>();
    acceptor.async_accept(
        context, *peer,
        [peer, done = std::move(done)](std::error_code ec, asio::ip::tcp::socket client) mutable {
            if (!ec) {
                MarkSoleOwner(client);
            }
            done(ec, std::move(client), *peer);
        });
}

#endif
