// The bytes a relay has sent over a resumable link and the far relay has
// not yet confirmed: what it sends again after a resume. Bounded: a sender
// takes no more from its plain side than Room() allows, and waits for
// confirmations instead. Kept in blocks, so confirming frees memory without
// moving what is left, and holds none while nothing waits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "seal/noise_hash.h"

namespace resume {

class KeptBytes {
  public:
    explicit KeptBytes(std::size_t limit) : m_limit(limit) {}

    std::size_t Room() const { return m_limit - Waiting(); }
    std::size_t Waiting() const { return static_cast<std::size_t>(m_sent - m_confirmed); }
    // The stream's position after the last byte kept, and the first byte
    // not yet confirmed.
    std::uint64_t Sent() const { return m_sent; }
    std::uint64_t Confirmed() const { return m_confirmed; }

    // Keeps bytes just sent; no more than Room() (else a bug, and throws).
    void Keep(seal::Bytes sent);
    // The far end has every byte before `position`: they go. A position at
    // or behind Confirmed() changes nothing; one past Sent() is a bug.
    void Confirm(std::uint64_t position);
    // Calls each(bytes) for the kept bytes from `position` (Confirmed() to
    // Sent()) on, in order, a block's worth at a time.
    template <class Each>
    void From(std::uint64_t position, Each&& each) const;

  private:
    static constexpr std::size_t kBlockSize = 64 * 1024;

    std::size_t m_limit;
    // Block i holds the stream from m_firstBlockAt + i * kBlockSize.
    std::vector<std::unique_ptr<std::uint8_t[]>> m_blocks;
    std::uint64_t m_firstBlockAt = 0;
    std::uint64_t m_confirmed = 0;
    std::uint64_t m_sent = 0;
};

template <class Each>
void KeptBytes::From(std::uint64_t position, Each&& each) const {
    if (position < m_confirmed || position > m_sent) {
        throw std::logic_error("bytes asked for that are not kept");
    }
    while (position < m_sent) {
        const std::uint64_t offset = position - m_firstBlockAt;
        const std::size_t block = static_cast<std::size_t>(offset / kBlockSize);
        const std::size_t within = static_cast<std::size_t>(offset % kBlockSize);
        const std::size_t size = static_cast<std::size_t>(
            std::min<std::uint64_t>(kBlockSize - within, m_sent - position));
        each(seal::Bytes{m_blocks[block].get() + within, size});
        position += size;
    }
}

}  // namespace resume
