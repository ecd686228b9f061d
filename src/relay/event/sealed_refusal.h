// A refused client of a sealed Server-mode run gets its refusal sealed: the
// far relay that sent it passes the text on to its own client in plain. Only
// a client whose first handshake message authenticated is refused so (any
// other never counted as a client); the answer costs a key exchange, so
// refusals under way are bounded in time and in number: past the bound a
// client is only closed.
#pragma once

#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "seal/link_sealer.h"

// Each refusal still waiting for the client's end holds a socket and a
// timer: past this many at once, clients are just closed.
inline constexpr int kMaxSealedRefusals = 64;
// Ample for the far relay to read the refusal and close.
inline constexpr std::chrono::seconds kSealedRefusalDeadline{5};

// Answers the client's held handshake (`sealer` is AwaitingAnswer) with the
// reply and `text` sealed, ends the stream, and closes once the client has
// (or at the deadline). `inProgress` counts the refusals under way, kept by
// whoever outlives them all.
void RefuseSealed(asio::ip::tcp::socket client, seal::LinkSealer sealer, std::string text,
                  const std::shared_ptr<std::atomic<int>>& inProgress);
