// The refusal a client gets at the limit or its address's cap, as both
// engines send it: plain, mapped, or (to a key holder of a sealed
// Server-mode run) sealed; and how many sealed last words may be under way
// at once.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "relay/byte_map.h"
#include "relay/link_close_reason.h"
#include "seal/link_sealer.h"

// "too many connection\r\n" as it goes on the wire (the protocol's words,
// which programs and the far relay read, not the window's): in Server mode the client
// is the far relay, which maps every byte it receives, so the text is mapped
// like every other byte towards it; unmapped it would reach its client as garbage.
std::string RefusalBytes(EncodeMode mode);

// The refusal sealed on a key holder's link that can seal, then the end
// marker, so the far relay passes both on as an orderly end; what to send
// is left in the sealer's output. An error leaves nothing worth sending.
std::optional<seal::LinkError> SealRefusal(seal::LinkSealer& link);

// Places for sealed last words (a refusal, a far target's failure) under
// way at once: each holds a socket (and, on the threaded engine, its
// thread) until the peer closes or kFarewellDeadline passes. Past
// kMaxSealedFarewells a socket is only closed, which the words would only
// have said more politely.
class FarewellPlaces {
  public:
    bool TryTake() {
        if (m_taken.fetch_add(1) < kMaxSealedFarewells) {
            return true;
        }
        m_taken.fetch_sub(1);
        return false;
    }
    void GiveBack() { m_taken.fetch_sub(1); }

  private:
    std::atomic<int> m_taken{0};
};
