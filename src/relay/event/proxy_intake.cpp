/*
 * Start makes a self-owning intake and races a deadline timer against Read. Read peeks, feeds the
 * header reader, and then either waits for the socket to be readable or finishes. Finish acts only
 * once, whichever path reaches it first: it cancels the timer and the socket's wait, then hands
 * the socket back through the callback.
 */
#include "relay/event/proxy_intake.h"

#include <array>
#include <cstdint>

namespace {

// The longest header either version may send.
constexpr std::size_t kLongestHeader = proxy::kV2FixedLength + proxy::kMaxV2Length;

}  // namespace

ProxyIntake::ProxyIntake(tcp::socket socket, Done done)
    : m_socket(std::move(socket)), m_deadline(m_socket.get_executor()), m_done(std::move(done)) {}

void ProxyIntake::Start(tcp::socket socket, std::chrono::milliseconds deadline, Done done) {
    // The timer's handler and each wait's handler hold this shared pointer, so the intake lives
    // until both have run. A timer cancelled by Finish reports an error and does nothing.
    auto intake = std::make_shared<ProxyIntake>(std::move(socket), std::move(done));
    std::error_code ignored;
    intake->m_socket.non_blocking(true, ignored);
    intake->m_deadline.expires_after(deadline);
    intake->m_deadline.async_wait([intake](std::error_code ec) {
        if (!ec) {
            intake->Finish(Outcome::Failed);
        }
    });
    intake->Read();
}

void ProxyIntake::Wait() {
    m_socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](std::error_code ec) {
        // A wait that completes after Finish must not touch the socket, which has already been
        // handed on.
        if (self->m_finished) {
            return;
        }
        if (ec) {
            self->Finish(Outcome::Failed);
            return;
        }
        self->Read();
    });
}

// A peek shows what has come; the reader says how much of it is header, and
// only that much is received.
void ProxyIntake::Read() {
    std::array<std::uint8_t, kLongestHeader> bytes;  // only what the peek fills is read
    std::error_code ec;
    const std::size_t seen = m_socket.receive(asio::buffer(bytes), tcp::socket::message_peek, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        Wait();
        return;
    }
    // A peek of zero bytes is the end of the stream before a whole header came.
    if (ec || seen == 0) {
        Finish(Outcome::Failed);
        return;
    }
    const std::size_t used = m_reader.Feed(bytes.data(), seen);
    // Only the bytes the reader used are taken off the socket; a receive shorter than the peeked
    // amount fails the intake.
    if (used > 0 && m_socket.receive(asio::buffer(bytes.data(), used), 0, ec) != used) {
        Finish(Outcome::Failed);
        return;
    }
    switch (m_reader.Status()) {
        case proxy::HeaderReader::State::need_more:
            Wait();
            return;
        case proxy::HeaderReader::State::refused:
            Finish(Outcome::Failed);
            return;
        case proxy::HeaderReader::State::done:
            Finish(m_reader.Result().command == proxy::Command::local ? Outcome::Local
                                                                      : Outcome::Proxied);
            return;
    }
}

void ProxyIntake::Finish(Outcome outcome) {
    if (m_finished) {
        return;
    }
    m_finished = true;
    std::error_code ignored;
    m_deadline.cancel();
    m_socket.cancel(ignored);
    Result result{outcome, {}};
    if (outcome == Outcome::Proxied) {
        result.addresses = m_reader.Result().addresses;
    }
    // The callback may drop the last hold on this intake but the caller's.
    const Done done = std::move(m_done);
    done(std::move(m_socket), result);
}
