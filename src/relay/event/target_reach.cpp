#include "relay/event/target_reach.h"

#include <asio/post.hpp>

#include <algorithm>

#include "relay/event/asio_address.h"
#include "relay/event/connect_socket.h"
#include "relay/event/event_run.h"
#include "relay/event/owned_socket.h"

TargetReach::TargetReach(Owner& owner, EventConnectionHost& host, EventWorker& worker,
                         const RelayRun& run, tcp::socket& client, tcp::socket& target)
    : m_owner(owner),
      m_host(host),
      m_worker(worker),
      m_run(run),
      m_client(client),
      m_target(target),
      m_connectTimer(worker.context) {}

void TargetReach::Start(bool watchClient) {
    if (m_run.target.literal) {
        const asio::ip::address literal = ToAsioAddress(*m_run.target.literal);
        // 0.0.0.0 or :: names no target (a connect to it would reach this
        // machine), nor does a multicast address: the client is closed as for
        // a name that does not resolve.
        if (!IsRelayableTarget(literal)) {
            m_owner.End(CloseReason::LookupFailed, {});
            return;
        }
        ConnectTo({tcp::endpoint(literal, TargetPort())});
        // Nothing to watch once a connect has answered within its call.
        if (watchClient && !m_reached && !m_owner.Closed()) {
            WatchClientLeaving();
        }
        return;
    }
    if (watchClient) {
        WatchClientLeaving();
    }
    LookUp();
}

void TargetReach::Stop() {
    m_connectTimer.cancel();
    m_lookup.Cancel();
}

// While the target has not answered, a client that leaves is noticed at once:
// its look-up or connect is cancelled and its place and descriptors freed
// (what a proxy's abort-on-close does), rather than held for the connect
// time-out by clients that came and went.
void TargetReach::WatchClientLeaving() {
    m_watching = true;
    m_client.async_wait(
        tcp::socket::wait_read, [this, life = m_owner.KeepAlive()](std::error_code ec) {
            m_watching = false;
            if (m_owner.Closed() || m_reached || ec == asio::error::operation_aborted) {
                return;
            }
            if (ec) {
                m_owner.End(CloseReason::Reset, ec);
                return;
            }
            OnClientReadable();
        });
}

// A reset, or an end of stream before any byte, means the client left. A
// client that sent bytes is watched no further: they stay in its socket and
// are relayed once the target answers, a half-close after them too.
void TargetReach::OnClientReadable() {
    char first = 0;
    std::error_code ec;
    m_client.receive(asio::buffer(&first, 1), tcp::socket::message_peek, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        WatchClientLeaving();
    } else if (ec == asio::error::eof) {
        m_owner.ClientLeft();
    } else if (ec) {
        m_owner.End(CloseReason::Reset, ec);
    } else {
        m_clientSpoke = true;
    }
}

// The answer holds the connection weakly: one that has closed meanwhile is
// gone or marked closed, and the answer is dropped.
void TargetReach::LookUp() {
    ArmConnectTimer();
    const std::weak_ptr<void> weak = m_owner.KeepAlive();
    m_lookup =
        m_host.Lookups().Start(m_run.target.host, TargetPort(), m_worker.context,
                               [this, weak](std::error_code ec, std::vector<tcp::endpoint> found) {
                                   if (const auto life = weak.lock()) {
                                       OnLookedUp(ec, std::move(found));
                                   }
                               });
    if (!m_lookup) {
        // Too many look-ups wait already.
        m_owner.End(CloseReason::LookupFailed,
                    std::make_error_code(std::errc::resource_unavailable_try_again));
    }
}

// Addresses no target may have are skipped like ones that refuse; a name
// left with none has not resolved.
void TargetReach::OnLookedUp(std::error_code ec, std::vector<tcp::endpoint> found) {
    if (m_owner.Closed()) {
        return;
    }
    m_lookup = {};
    found.erase(std::remove_if(found.begin(), found.end(),
                               [](const tcp::endpoint& address) {
                                   return !IsRelayableTarget(address.address());
                               }),
                found.end());
    if (ec || found.empty()) {
        m_owner.End(CloseReason::LookupFailed, ec);
    } else {
        ConnectTo(found);
    }
}

void TargetReach::Again(const tcp::endpoint& answered) {
    m_reached = false;
    m_timedOut = false;
    std::error_code ignored;
    m_target.close(ignored);
    ConnectTo({answered});
}

void TargetReach::ConnectTo(std::vector<tcp::endpoint> addresses) {
    m_addresses = std::move(addresses);
    TryAddress(0);
}

// Each address in turn until one answers, all under one deadline: the
// look-up's, or for an address given as such one armed only if its connect
// has to wait (a target on this machine answers within the call).
void TargetReach::TryAddress(std::size_t index) {
    const tcp::endpoint address = m_addresses[index];
    // The socket opened ahead serves the first address if it has its family;
    // for a name it was not set up yet. Any other address gets one of its own.
    std::error_code ec;
    if (index > 0 || address.address().is_v6() != TargetAheadIsV6(m_run)) {
        m_target.close(ec);
    } else if (m_target.is_open() && !m_run.target.literal) {
        SetUpTargetSocket(m_target);
    }
    ec = m_target.is_open() ? std::error_code() : OpenTargetSocket(m_target, address.protocol());
    if (ec) {
        m_owner.End(CloseReason::ConnectFailed, ec);
        return;
    }
    ConnectSocket(m_target, address, [this, life = m_owner.KeepAlive(), index](std::error_code ec) {
        OnAddressTried(ec, index);
    });
    if (!m_reached && !m_owner.Closed() && m_run.target.literal) {
        ArmConnectTimer();
    }
}

// The next address is tried from the worker's queue, not from here: an
// address that refuses within the call would otherwise nest each try one call
// deeper, and a name may have thousands of addresses.
void TargetReach::OnAddressTried(std::error_code ec, std::size_t index) {
    if (ec && !m_owner.Closed() && !m_timedOut && ec != asio::error::operation_aborted &&
        index + 1 < m_addresses.size()) {
        asio::post(m_worker.context, [this, life = m_owner.KeepAlive(), index] {
            if (m_owner.Closed() || m_timedOut) {
                OnConnectDone(asio::error::operation_aborted, m_addresses[index]);
            } else {
                TryAddress(index + 1);
            }
        });
        return;
    }
    OnConnectDone(ec, m_addresses[index]);
}

void TargetReach::OnConnectDone(std::error_code ec, const tcp::endpoint& answered) {
    if (m_owner.Closed()) {
        return;
    }
    if (m_timedOut) {
        m_owner.End(CloseReason::ConnectTimeout, {});
    } else if (ec) {
        m_owner.End(CloseReason::ConnectFailed, ec);
    } else {
        m_connectTimer.cancel();
        m_reached = true;
        if (m_watching) {
            std::error_code ignored;
            m_client.cancel(ignored);  // the pumps watch the client from now on
        }
        m_owner.TargetReached(answered);
    }
}

void TargetReach::ArmConnectTimer() {
    if (m_run.settings.connectTimeout.count() <= 0) {
        return;
    }
    m_connectTimer.expires_after(m_run.settings.connectTimeout);
    m_connectTimer.async_wait([this, life = m_owner.KeepAlive()](std::error_code ec) {
        if (ec || m_owner.Closed()) {
            return;
        }
        // A look-up cannot be woken: it is dropped with the connection.
        if (m_lookup) {
            m_owner.End(CloseReason::ConnectTimeout, {});
            return;
        }
        // Closing wakes the pending connect, which then ends the connection
        // with this reason.
        m_timedOut = true;
        std::error_code ignored;
        m_target.close(ignored);
    });
}
