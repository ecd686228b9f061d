// A listening run's settings: the one shape they take from a front end (the
// window's fields, or the headless relay's command line and config file) to
// the engines and, through the event engine's run, to every connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/ip_address.h"
#include "relay/byte_map.h"
#include "seal/link_key.h"

// Bytes per receive of the window's runs, and of the threaded engine's by default.
inline constexpr std::size_t kClassicChunkSize = 2048;

// Whether each target connection opens with a PROXY header naming the client.
enum class SendProxy { Off, V1, V2 };

struct StartRequest {
    EncodeMode encode = EncodeMode::None;  // boxes EncodeClient/EncodeServer; Client wins
    std::string targetText;                // target as typed, before trimming
    int targetPort = 0;                    // 1 to 65535; Start refuses others
    int connectionLimit = 0;               // compared with the pump-thread count
    int localPort = 0;                     // 0 to 65535 (0: the system picks); Start refuses others
    int backlog = 0;             // the window listens with 0, the headless relay with SOMAXCONN
    net::IpAddress bindAddress;  // address to listen on; unspecified is any (both families
                                 // where the engine can)
    std::size_t chunkSize = kClassicChunkSize;  // bytes per receive
    std::vector<net::IpRange> allowFrom;        // empty admits every client
    // The event engine only: 0 leaves the wait for a target to the system, and
    // keeps a quiet connection for ever.
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds idleTimeout{0};
    // The event engine only: 0 keeps a connection on which nothing has moved
    // yet for ever, and admits any number of clients from one address.
    std::chrono::milliseconds firstByteTimeout{0};
    int clientsPerAddress = 0;  // clients (not shares) per IPv4 address or IPv6 /64
    // The event engine only. Peers in these ranges (balancers) must open with
    // a PROXY header, whose source is then the client; empty: none is read.
    std::vector<net::IpRange> acceptProxyFrom;
    SendProxy sendProxy = SendProxy::Off;
    // The event engine only, on a sealed link: how long a connection whose
    // link broke waits for the Client-mode relay to resume it; 0: it ends.
    std::chrono::milliseconds resumeTimeout{0};
    // The sealed link's key, when the settings give one: Client mode then
    // seals toward the target and Server mode toward the client, in place of
    // the byte map. With mode None it is not used.
    std::optional<seal::LinkKey> linkKey;
    // The settings gave a key that is not one: Start refuses rather than run
    // without the seal the key asks for.
    bool linkKeyMalformed = false;
};
