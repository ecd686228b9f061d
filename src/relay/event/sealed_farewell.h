// A sealed link's last words, sent on a socket that leaves its connection:
// a refusal, or a far relay's word that its target cannot be reached. The
// words go out, the stream ends, and the socket is read until the peer
// closes (or kFarewellDeadline passes), so a close does not reset the words
// away. Each farewell under way holds a socket and a timer, so they are
// bounded in number: past the bound a socket is only closed.
//
// A refused client of a sealed Server-mode run gets its refusal sealed: the
// far relay that sent it passes the text on to its own client in plain. Only
// a client whose first handshake message authenticated is refused so (any
// other never counted as a client); the answer costs a key exchange, made
// only within the bound.
#pragma once

#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "relay/refusal.h"
#include "seal/link_sealer.h"

// Farewells under way, kept by whoever outlives them all.
using FarewellCount = std::shared_ptr<FarewellPlaces>;

// Sends `lastWords` (sealed already, the end marker included) and closes as
// above.
void SayFarewell(asio::ip::tcp::socket socket, std::vector<std::uint8_t> lastWords,
                 const FarewellCount& inProgress);

// Answers the client's held handshake (`sealer` is AwaitingAnswer) with the
// reply and the refusal sealed, ends the stream, and closes as above.
void RefuseSealed(asio::ip::tcp::socket client, seal::LinkSealer sealer,
                  const FarewellCount& inProgress);
