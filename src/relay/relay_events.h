// What an engine reports about its run, its count and its clients, typed:
// the front end decides the wording (the window's texts, log lines, metrics).
// Calls come from the engine's threads, several at once; each must not call
// back into the engine, and all but the window's must return quickly.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "platform/ip_address.h"
#include "relay/byte_map.h"
#include "relay/run_state.h"
#include "relay/start_checks.h"

enum class CloseReason {
    ClientClosed,      // both directions ended, the client's last
    TargetClosed,      // both directions ended, the target's last
    Reset,             // a receive or send failed
    IdleTimeout,       // no byte either way for the idle time-out
    ConnectTimeout,    // the target did not answer in time
    ConnectFailed,     // every address of the target refused or failed
    LookupFailed,      // the target name did not resolve
    Stopped,           // the engine closed it
    FirstByteTimeout,  // no byte either way since it was accepted, for the first-byte time-out
    HandshakeFailed,   // the sealed link's handshake failed or did not end in time
    BadMessage,        // a sealed message did not authenticate
    // A sealed Server-mode relay's connections that never became clients:
    PushedOut,         // still without the key when newer strangers needed its place
    KeyExchangeLimit,  // showed the key past its address's rate of key exchanges
    Refused,           // showed the key at the limit or its address's cap (refused too)
    // A Client-mode relay's connection whose far relay could not reach its
    // own target, and said so inside the sealed link:
    FarTargetFailed,
    // From a range trusted to send a PROXY header: no valid header came in time.
    ProxyHeaderFailed,
    // A connection whose sealed link broke and was not resumed in time.
    ResumeTimeout,
    // The far relay no longer knew the connection this one tried to resume.
    ResumeRefused,
};

// Why a client was closed at once, without reaching the target.
enum class RefusalReason {
    LimitReached,  // the relay shares were all taken: it got the refusal text
    NotAllowed,    // its address is in no allowed range
    AddressLimit,  // its address (an IPv6 /64) has its most clients: it got the refusal text
};

struct PeerAddress {
    net::IpAddress address;
    std::uint16_t port = 0;
};

struct ListenStarted {
    PeerAddress bound;   // as the system bound it (port 0 asked: the port it picked)
    std::string target;  // as given, trimmed
    int targetPort = 0;
    EncodeMode mode = EncodeMode::None;
    int limit = 0;
    bool sealed = false;  // a key seals the link in place of the byte map
};

// The step a listener's start failed in. Thread: the run was announced
// (Listening) but its accept thread could not begin; the run is over.
enum class ListenStep { Socket, Bind, Listen, Thread };

// A Start that did not begin listening: either refused before anything was
// opened, or a system call that failed.
struct StartFailure {
    std::optional<StartRefused> refusal;
    ListenStep step = ListenStep::Socket;  // when not refused
    std::error_code error;
};

struct ConnectionReport {
    std::uint64_t id = 0;  // counts up from 1 over the engine's life
    PeerAddress client;
    PeerAddress target;  // the address that answered; empty until one did
};

// What a far relay said of its target, for FarTargetFailed: how it failed
// (LookupFailed, ConnectFailed or ConnectTimeout) and its system's words.
struct FarTargetFailure {
    CloseReason reason = CloseReason::ConnectFailed;
    std::string error;  // may be empty
};

struct ConnectionEnd {
    ConnectionReport connection;
    CloseReason reason = CloseReason::Stopped;
    std::error_code error;  // the system's error behind Reset or ConnectFailed, if any
    std::optional<FarTargetFailure> farTarget;  // with FarTargetFailed
    std::int64_t bytesUp = 0;                   // client to target
    std::int64_t bytesDown = 0;                 // target to client
    std::chrono::milliseconds duration{0};
};

// What an engine reports of its runs and its clients. Each report does
// nothing unless a listener overrides it, so a listener writes only what it uses.
class RelayEvents {
  public:
    virtual ~RelayEvents() = default;

    virtual void Listening(const ListenStarted& /*started*/) {}
    virtual void StartFailed(const StartFailure& /*failure*/) {}
    // A target name that does not resolve at start; each client looks it up again.
    virtual void TargetUnresolved(const std::string& /*host*/, std::error_code /*error*/) {}
    virtual void RunStateChanged(RunState /*state*/) {}
    // The relay shares in use (one per direction still open, the count the
    // window shows), after each change. Called with the engine's count lock
    // held, so the counts arrive in the order they were taken.
    virtual void ConnectionCountChanged(int /*count*/) {}

    // A client admitted; its target is being reached.
    virtual void ConnectionAccepted(const ConnectionReport& /*connection*/) {}
    // The target answered; bytes flow.
    virtual void ConnectionOpened(const ConnectionReport& /*connection*/) {}
    // Every accepted connection ends with exactly one of these.
    virtual void ConnectionClosed(const ConnectionEnd& /*end*/) {}
    virtual void ClientRefused(const PeerAddress& /*client*/, RefusalReason /*reason*/) {}
    virtual void AcceptFailed(std::error_code /*error*/) {}

    // A sealed link broke under a connection that waits to be resumed: its
    // client (Client mode) or its target (Server mode) is kept meanwhile.
    virtual void LinkBroke(const ConnectionReport& /*connection*/) {}
    // Bytes flow again over a new link, which came from `via`.
    virtual void LinkResumed(const ConnectionReport& /*connection*/, const PeerAddress& /*via*/) {}
    // A key holder asked to resume a connection this relay does not hold
    // (`unknown`: no such token; else its count was not the connection's).
    virtual void ResumeRefused(const PeerAddress& /*from*/, bool /*unknown*/) {}
    // Client mode: the far relay cut a handshake that offered to resume and
    // took one without the offer: it is of an earlier release, and links to
    // it work as before, without resuming.
    virtual void LinksWillNotResume() {}
};

// Every reason with its lower-case name, as log lines and metric labels
// spell it, in the order of the enum: the one list that the log and the
// metrics both walk. A new reason is one row here, checked below.
template <typename Reason>
struct NamedReason {
    Reason reason;
    const char* name;
};
inline constexpr NamedReason<CloseReason> kCloseReasons[] = {
    {CloseReason::ClientClosed, "client_closed"},
    {CloseReason::TargetClosed, "target_closed"},
    {CloseReason::Reset, "reset"},
    {CloseReason::IdleTimeout, "idle_timeout"},
    {CloseReason::ConnectTimeout, "connect_timeout"},
    {CloseReason::ConnectFailed, "connect_failed"},
    {CloseReason::LookupFailed, "lookup_failed"},
    {CloseReason::Stopped, "stopped"},
    {CloseReason::FirstByteTimeout, "first_byte_timeout"},
    {CloseReason::HandshakeFailed, "handshake_failed"},
    {CloseReason::BadMessage, "bad_message"},
    {CloseReason::PushedOut, "pushed_out"},
    {CloseReason::KeyExchangeLimit, "key_exchange_limit"},
    {CloseReason::Refused, "refused"},
    {CloseReason::FarTargetFailed, "far_target_failed"},
    {CloseReason::ProxyHeaderFailed, "proxy_header"},
    {CloseReason::ResumeTimeout, "resume_timeout"},
    {CloseReason::ResumeRefused, "resume_refused"},
};
inline constexpr NamedReason<RefusalReason> kRefusalReasons[] = {
    {RefusalReason::LimitReached, "limit"},
    {RefusalReason::NotAllowed, "not_allowed"},
    {RefusalReason::AddressLimit, "address_limit"},
};
// The step a start failed in, as a failed start's log line names it.
inline constexpr NamedReason<ListenStep> kListenSteps[] = {
    {ListenStep::Socket, "socket"},
    {ListenStep::Bind, "bind"},
    {ListenStep::Listen, "listen"},
    {ListenStep::Thread, "thread"},
};

// A reason's place in its list, which is its value.
template <typename Reason>
constexpr std::size_t ReasonIndex(Reason reason) {
    return static_cast<std::size_t>(reason);
}

// Each row at its reason's place, so a name can never go to another reason,
// and a row for the last reason of each enum, so none is left without one.
template <typename Reason, std::size_t Count>
constexpr bool InEnumOrder(const NamedReason<Reason> (&names)[Count]) {
    for (std::size_t i = 0; i < Count; ++i) {
        if (ReasonIndex(names[i].reason) != i) {
            return false;
        }
    }
    return true;
}
static_assert(InEnumOrder(kCloseReasons) && InEnumOrder(kRefusalReasons) &&
                  InEnumOrder(kListenSteps),
              "every reason has its name, in the enum's order");
static_assert(ReasonIndex(CloseReason::ResumeRefused) + 1 == std::size(kCloseReasons) &&
                  ReasonIndex(RefusalReason::AddressLimit) + 1 == std::size(kRefusalReasons) &&
                  ReasonIndex(ListenStep::Thread) + 1 == std::size(kListenSteps),
              "the last reason of each enum has its name too");

const char* CloseReasonName(CloseReason reason);
const char* RefusalReasonName(RefusalReason reason);
const char* ListenStepName(ListenStep step);  // "socket", "bind", "listen", "thread"
