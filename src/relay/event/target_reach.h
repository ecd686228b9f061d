// How an event connection reaches its target: the name looked up (an
// address needs none), each address tried in turn under the connect
// time-out, and the client watched meanwhile in case it leaves.
//
// Holds the look-up, the addresses and the connect timer. It connects the
// connection's target socket, and closes it only to wake a connect whose
// time ran out (or to give another address a socket of its family); the
// connection owns both sockets and closes them.
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <vector>

#include "relay/event/connection_life.h"
#include "relay/event/event_connection_host.h"
#include "relay/event/event_worker.h"
#include "relay/event/lookup_pool.h"
#include "relay/relay_run.h"

class TargetReach {
  public:
    using tcp = asio::ip::tcp;

    class Owner : public virtual ConnectionLife {
      public:
        // An address answered; the watch on the client has ended.
        virtual void TargetReached(const tcp::endpoint& answered) = 0;
        // The client ended its stream, before any byte, while the target was
        // being reached.
        virtual void ClientLeft() = 0;

      protected:
        ~Owner() = default;
    };

    TargetReach(Owner& owner, EventConnectionHost& host, EventWorker& worker, const RelayRun& run,
                tcp::socket& client, tcp::socket& target);

    // Once. `watchClient`: a client that leaves meanwhile ends the connection
    // at once (not for a spare link, which has none, nor for a client whose
    // bytes already wait for the target).
    void Start(bool watchClient);
    // The target answered.
    bool Reached() const { return m_reached; }
    // Bytes wait in the client's socket for the target: the watch saw them.
    bool ClientSpoke() const { return m_clientSpoke; }
    // The connection closes: the look-up and the timer end here.
    void Stop();
    // Connects a fresh target socket to the address that answered before
    // (a link tried again another way), as Start would.
    void Again(const tcp::endpoint& answered);

  private:
    std::uint16_t TargetPort() const {
        return static_cast<std::uint16_t>(m_run.settings.targetPort);
    }
    void WatchClientLeaving();
    void OnClientReadable();
    void LookUp();
    void OnLookedUp(std::error_code ec, std::vector<tcp::endpoint> found);
    void ConnectTo(std::vector<tcp::endpoint> addresses);
    void TryAddress(std::size_t index);
    void OnAddressTried(std::error_code ec, std::size_t index);
    void OnConnectDone(std::error_code ec, const tcp::endpoint& answered);
    void ArmConnectTimer();

    Owner& m_owner;
    EventConnectionHost& m_host;
    EventWorker& m_worker;
    const RelayRun& m_run;
    tcp::socket& m_client;
    tcp::socket& m_target;
    LookupPool::Pending m_lookup;            // while the target name is looked up
    std::vector<tcp::endpoint> m_addresses;  // the target's, tried in turn
    asio::steady_timer m_connectTimer;       // the look-up's and the connects' one deadline
    bool m_timedOut = false;                 // the deadline passed under a pending connect
    bool m_reached = false;
    bool m_watching = false;  // a wait for the client to leave is pending
    bool m_clientSpoke = false;
};
