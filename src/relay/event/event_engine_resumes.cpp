// Server mode: the connections whose resumable links broke wait under a
// token, and a new link that names one is handed to it on its own worker.
#include <asio/post.hpp>

#include <memory>

#include "relay/event/event_connection.h"
#include "relay/event/event_engine.h"

resume::Token EventRelayEngine::IssueResumeToken(std::weak_ptr<EventConnection> connection,
                                                 EventWorker& worker) {
    return m_resumeTokens.Issue({std::move(connection), &worker});
}

void EventRelayEngine::WithdrawResumeToken(const resume::Token& token) {
    m_resumeTokens.Withdraw(token);
}

void EventRelayEngine::ReturnResumeToken(const resume::Token& token,
                                         std::weak_ptr<EventConnection> connection,
                                         EventWorker& worker) {
    m_resumeTokens.Return(token, {std::move(connection), &worker});
}

// The token is taken out of the book at once, so a second resume with it
// finds nothing. On the connection's own worker the socket moves as it is;
// to another it goes as a bare descriptor, which that worker makes its own.
bool EventRelayEngine::HandOnResume(const resume::Token& token, std::uint64_t peerTaken,
                                    asio::ip::tcp::socket& link, OpenedLink& opened,
                                    const ConnectionReport& from, EventWorker& on) {
    auto handle = m_resumeTokens.Take(token);
    if (!handle) {
        return false;
    }
    auto connection = handle->connection.lock();
    if (!connection) {
        return false;
    }
    if (handle->worker == &on) {
        auto moved = std::make_shared<asio::ip::tcp::socket>(std::move(link));
        auto carried = std::make_shared<OpenedLink>(std::move(opened));
        asio::post(on.context, [connection, moved, carried, peerTaken, from, token] {
            connection->AdoptLink(std::move(*moved), std::move(*carried), peerTaken, from, token);
        });
        return true;
    }
    std::error_code ec;
    const auto protocol = link.local_endpoint(ec).protocol();
    const auto descriptor = link.release(ec);
    if (ec) {
        m_resumeTokens.Return(token, std::move(*handle));
        return false;
    }
    auto carried = std::make_shared<OpenedLink>(std::move(opened));
    asio::post(handle->worker->context, [connection, descriptor, protocol, carried, peerTaken, from,
                                         token] {
        connection->AdoptLink(descriptor, protocol, std::move(*carried), peerTaken, from, token);
    });
    return true;
}

void EventRelayEngine::ConnectionHandedOn() {
    {
        std::lock_guard<std::mutex> lock(m_endLock);
        m_live.fetch_sub(1);
    }
    m_ended.notify_all();
}

// The new address was counted when its link came in as a client.
void EventRelayEngine::MoveAddress(const net::IpAddress& from, const net::IpAddress& /*to*/) {
    m_admission.LeaveAddress(from);
}

namespace {

// How long links go without offering to resume after a far relay cut an
// offer: long enough not to cost a failed handshake per client, short enough
// to notice soon when the far relay has been updated.
constexpr std::chrono::minutes kWithoutHelloFor{10};

std::int64_t Ticks() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

}  // namespace

bool EventRelayEngine::FarRelayTakesHello() const {
    const std::int64_t cutAt = m_helloCutAt.load();
    return cutAt == 0 ||
           Ticks() - cutAt >=
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(kWithoutHelloFor)
                   .count();
}

void EventRelayEngine::FarRelayCutHello() {
    if (FarRelayTakesHello()) {
        m_helloCutSaid = false;
    }
    m_helloCutAt = Ticks();
}

void EventRelayEngine::FarRelayIsOlder() {
    if (!m_helloCutSaid.exchange(true)) {
        m_events.LinksWillNotResume();
    }
}
