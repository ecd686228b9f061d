// The bytes a relay has sent over a resumable link and the far relay has
// not yet confirmed: what it sends again after a resume. Bounded: a sender
// takes no more from its plain side than Room() allows, and waits for
// confirmations instead. Holds no memory while nothing waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "seal/noise_hash.h"

namespace resume {

class KeptBytes {
  public:
    explicit KeptBytes(std::size_t limit) : m_limit(limit) {}

    std::size_t Room() const { return m_limit - Waiting(); }
    std::size_t Waiting() const { return m_bytes.size() - m_head; }
    // The stream's position after the last byte kept, and the first byte
    // not yet confirmed.
    std::uint64_t Sent() const { return m_confirmed + Waiting(); }
    std::uint64_t Confirmed() const { return m_confirmed; }

    // Keeps bytes just sent; no more than Room() (else a bug, and throws).
    void Keep(seal::Bytes sent);
    // The far end has every byte before `position`: they go. A position at
    // or behind Confirmed() changes nothing; one past Sent() is a bug.
    void Confirm(std::uint64_t position);
    // The bytes from `position` (Confirmed() to Sent()) on.
    seal::Bytes From(std::uint64_t position) const;

  private:
    std::size_t m_limit;
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_head = 0;  // m_bytes before it are confirmed
    std::uint64_t m_confirmed = 0;
};

}  // namespace resume
