// What the event engine knows of its sockets and asio cannot: that a socket
// is non-blocking from the start, that no other descriptor refers to it, and
// an accept that makes its client non-blocking in the same call. Where the
// build may reach into asio's implementation (VORLANE_ASIO_INTERNALS: Linux's
// epoll reactor of the asio versions this was written against), asio is told
// and spares the system calls it would make to find out; elsewhere each call
// here keeps to asio's public API, and asio finds out for itself.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <memory>
#include <system_error>
#include <utility>

// Whether this build reaches into asio's implementation.
bool AsioInternalsInUse();

// `socket`'s handle is non-blocking already: with the internals asio is told
// so, otherwise it is set again through the public API.
void TellAsioNonBlocking(asio::ip::tcp::socket& socket);

// No other descriptor refers to `socket`'s handle, so closing it needs no
// word to the reactor (asio takes an assigned handle for a possible
// duplicate, and removes it from epoll before closing it). Nothing to tell
// without the internals.
void TellAsioSoleOwner(asio::ip::tcp::socket& socket);

// Called once with what an accept brings: the client's socket and address,
// or the error that ended it.
class AcceptDone {
  public:
    virtual ~AcceptDone() = default;
    virtual void Accepted(std::error_code error, asio::ip::tcp::socket client,
                          const asio::ip::tcp::endpoint& peer) = 0;
};

// Accepts the next client of `acceptor` as a socket of `context` and calls
// `done` on the acceptor's thread; closing the acceptor ends it with
// operation_aborted, and a context shut down first drops `done` uncalled.
// With the internals the accept is made with accept4() on asio's reactor, so
// the client is non-blocking (and close-on-exec) from the start; otherwise
// asio accepts, and the client is made non-blocking later.
void StartNonBlockingAccept(asio::ip::tcp::acceptor& acceptor, asio::io_context& context,
                            std::unique_ptr<AcceptDone> done);

// The same, calling `done(error, client, peer)`.
template <class Handler>
void AcceptNonBlocking(asio::ip::tcp::acceptor& acceptor, asio::io_context& context, Handler done) {
    struct Call final : AcceptDone {
        explicit Call(Handler handler) : handler(std::move(handler)) {}
        void Accepted(std::error_code error, asio::ip::tcp::socket client,
                      const asio::ip::tcp::endpoint& peer) override {
            handler(error, std::move(client), peer);
        }
        Handler handler;
    };
    StartNonBlockingAccept(acceptor, context, std::make_unique<Call>(std::move(done)));
}
