#pragma once

#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "relay/event/lookup_pool.h"
#include "relay/relay_events.h"
#include "relay/resume/resume_record.h"
#include "relay/start_request.h"
#include "seal/link_sealer.h"
#include "stats/traffic_display.h"

// What becomes of a stranger to a sealed Server-mode relay whose first
// handshake message authenticated.
enum class KeyShown {
    Admitted,          // a client now: it holds both its shares and its address's place
    PushedOut,         // newer strangers had taken its place meanwhile
    KeyExchangeLimit,  // its address answered all the key exchanges it may for now
    Refused,           // at the limit or its address's cap: refused and reported
};

class EventConnection;
struct EventWorker;
struct OpenedLink;

// What a connection reports to the engine that runs it. Called on the
// connection's worker thread.
class EventConnectionHost {
  public:
    virtual void AddTraffic(TrafficDirection direction, std::int64_t bytes) = 0;
    // A relay share ends (one per direction still open, as the limit counts).
    virtual void ReleaseShares(int shares) = 0;
    // The target answered.
    virtual void ConnectionOpened(const ConnectionReport& connection) = 0;
    // Once per connection, whatever ended it; `counted` when it was a client
    // (it held a place of its address's cap).
    virtual void ConnectionClosed(const ConnectionEnd& end, bool counted) = 0;
    // A stranger's first handshake message authenticated: the checks a
    // client passes, which no stranger was put through at its accept.
    virtual KeyShown ShowedKey(const ConnectionReport& connection,
                               const StartRequest& settings) = 0;
    // A stranger that closed before it showed the key.
    virtual void StrangerGone(std::uint64_t id) = 0;
    // A sealed client's link opened: its address is a key holder's.
    virtual void KeyHolderProven(const net::IpAddress& address) = 0;
    // The sealed refusal of a Refused key holder, on the handshake it began.
    virtual void RefuseKeyHolder(asio::ip::tcp::socket client, seal::LinkSealer sealer) = 0;
    // A sealed link's last words (sealed, its end included), on a socket
    // that has left its connection.
    virtual void SayFarewell(asio::ip::tcp::socket client, std::vector<std::uint8_t> lastWords) = 0;
    // Where target names are looked up, shared by every worker.
    virtual LookupPool& Lookups() = 0;
    // A link opened ahead was taken by a client or closed unused.
    virtual void SpareGone() = 0;

    // Server mode, resumable links: a token names the connection for its
    // resume until it is used, withdrawn or the connection ends.
    virtual resume::Token IssueResumeToken(std::weak_ptr<EventConnection> connection,
                                           EventWorker& worker) = 0;
    virtual void WithdrawResumeToken(const resume::Token& token) = 0;
    // Puts back a token whose resume was refused: it is good as before.
    virtual void ReturnResumeToken(const resume::Token& token,
                                   std::weak_ptr<EventConnection> connection,
                                   EventWorker& worker) = 0;
    // Hands a new link, read on worker `on`, to the connection the token
    // names, on its worker; false when it names none (the link stays with
    // the caller).
    virtual bool HandOnResume(const resume::Token& token, std::uint64_t peerTaken,
                              asio::ip::tcp::socket& link, OpenedLink& opened,
                              const ConnectionReport& from, EventWorker& on) = 0;
    // A connection whose link was handed on ends without a report: it
    // gives back its shares, and its address's place went with the link.
    virtual void ConnectionHandedOn() = 0;
    // The connection moves to the address its new link came from.
    virtual void MoveAddress(const net::IpAddress& from, const net::IpAddress& to) = 0;
    virtual RelayEvents& Events() = 0;
    // Client mode: whether to offer resuming in a handshake. A far relay of
    // an earlier release cuts a handshake that offers it; after one did, links
    // go without the offer for a while.
    virtual bool FarRelayTakesHello() const = 0;
    virtual void FarRelayCutHello() = 0;
    // A link without the offer opened where one with it was cut.
    virtual void FarRelayIsOlder() = 0;

  protected:
    ~EventConnectionHost() = default;
};
