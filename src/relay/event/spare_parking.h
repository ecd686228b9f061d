// A sealed link opened ahead (spare_links.h), parked once its handshake is
// done: its first transport message is held back (the far relay reaches
// its target only when that comes) until a client takes it, for kSpareLife
// at most. Meanwhile the far relay is watched: any byte or end from it makes
// the link useless.
//
// Holds when it was parked and the watch on the link. The link's socket is
// its connection's, which closes it.
#pragma once

#include <asio/ip/tcp.hpp>

#include <chrono>

#include "relay/event/connection_life.h"
#include "relay/event/event_worker.h"
#include "relay/event/spare_links.h"

class SpareParking {
  public:
    using Clock = std::chrono::steady_clock;

    SpareParking(ConnectionLife& owner, EventWorker& worker, asio::ip::tcp::socket& link)
        : m_owner(owner), m_worker(worker), m_link(link) {}

    // The handshake is done. `farRelaySpoke`: plain bytes came with it (its
    // refusal at the limit), which are for a client: the next one will hear
    // them on a link of its own, and this one ends.
    void Park(bool farRelaySpoke);
    bool Parked() const { return m_parked; }
    // When a parked link that no client took ends.
    Clock::time_point Deadline() const { return m_parkedAt + kSpareLife; }
    // A client takes the link: the watch ends, the pumps read the far relay now.
    void Unpark();

  private:
    // Full, or going away: no spare for a while.
    void Refused();

    ConnectionLife& m_owner;
    EventWorker& m_worker;
    asio::ip::tcp::socket& m_link;
    Clock::time_point m_parkedAt;
    bool m_parked = false;
};
