// The one place that reaches into asio's implementation: its per-socket state
// flags and its epoll reactor's operations, both private, and laid out as in
// the asio versions named below. Built without VORLANE_ASIO_INTERNALS, only
// the public API's way of each call is compiled.
#include "relay/event/asio_internals.h"

#include <asio/version.hpp>

#if VORLANE_ASIO_INTERNALS

// The build chose the internals for the asio it found; these are what they
// were written against.
#if !defined(__linux__) || !defined(ASIO_HAS_EPOLL) || defined(ASIO_HAS_IO_URING_AS_DEFAULT)
#error "asio's internals are known only on Linux's epoll reactor: set VORLANE_ASIO_INTERNALS=OFF"
#endif
#if ASIO_VERSION < 101800 || ASIO_VERSION >= 103000
#error "asio's internals are known only in asio 1.18 to 1.29: set VORLANE_ASIO_INTERNALS=OFF"
#endif

#include <sys/socket.h>
#include <unistd.h>

#include <asio/detail/epoll_reactor.hpp>
#include <asio/detail/reactor_op.hpp>
#include <cerrno>
#include <cstring>

namespace {

using tcp = asio::ip::tcp;

// Asio keeps what it knows of a socket in flags of its own: whether it made
// the socket non-blocking, whether the user did, and whether the descriptor
// may be a duplicate (assigned from outside).
using State = asio::detail::socket_ops::state_type;

// The implementation asio keeps behind a socket is a protected member; a
// derived class may name it.
struct StateOf : tcp::socket {
    static State& Flags(tcp::socket& socket) {
        return (socket.*&StateOf::impl_).get_implementation().state_;
    }
};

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
class AcceptOp : public asio::detail::reactor_op {
  public:
    AcceptOp(int listener, asio::io_context& context, std::unique_ptr<AcceptDone> done)
        : reactor_op(std::error_code(), &AcceptOp::Perform, &AcceptOp::Complete),
          m_listener(listener),
          m_context(context),
          m_done(std::move(done)) {}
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
    // `done` is then dropped, not called.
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
            client.assign(protocol, op->m_client, ec);
            if (!ec) {
                op->m_client = -1;  // the socket owns it now
                TellAsioSoleOwner(client);
                TellAsioNonBlocking(client);
                std::memcpy(peer.data(), &op->m_peer, op->m_peerLength);
                peer.resize(op->m_peerLength);
            }
        }
        std::unique_ptr<AcceptDone> done = std::move(op->m_done);
        op.reset();
        done->Accepted(ec, std::move(client), peer);
    }

    int m_listener;
    asio::io_context& m_context;
    std::unique_ptr<AcceptDone> m_done;
    sockaddr_storage m_peer{};
    socklen_t m_peerLength = 0;
    int m_client = -1;
};

}  // namespace

bool AsioInternalsInUse() {
    return true;
}

void TellAsioNonBlocking(tcp::socket& socket) {
    StateOf::Flags(socket) |= asio::detail::socket_ops::non_blocking;
}

void TellAsioSoleOwner(tcp::socket& socket) {
    StateOf::Flags(socket) &= static_cast<State>(~asio::detail::socket_ops::possible_dup);
}

void StartNonBlockingAccept(tcp::acceptor& acceptor, asio::io_context& context,
                            std::unique_ptr<AcceptDone> done) {
    // Non-blocking itself, or accept4() would wait for a client.
    if (acceptor.is_open() && !acceptor.non_blocking()) {
        std::error_code ignored;
        acceptor.non_blocking(true, ignored);
    }
    auto& state = AcceptorState(acceptor);
    auto& reactor = asio::use_service<asio::detail::epoll_reactor>(
        asio::query(acceptor.get_executor(), asio::execution::context));
    auto* op = new AcceptOp(state.socket_, context, std::move(done));
    reactor.start_op(asio::detail::epoll_reactor::read_op, state.socket_, state.reactor_data_, op,
                     false, true);
}

#else

namespace {

using tcp = asio::ip::tcp;

}  // namespace

bool AsioInternalsInUse() {
    return false;
}

void TellAsioNonBlocking(tcp::socket& socket) {
    std::error_code ignored;
    socket.non_blocking(true, ignored);
}

void TellAsioSoleOwner(tcp::socket&) {}

void StartNonBlockingAccept(tcp::acceptor& acceptor, asio::io_context& context,
                            std::unique_ptr<AcceptDone> done) {
    auto peer = std::make_shared<tcp::endpoint>();
    acceptor.async_accept(
        context, *peer,
        [peer, done = std::move(done)](std::error_code ec, tcp::socket client) mutable {
            done->Accepted(ec, std::move(client), *peer);
        });
}

#endif
