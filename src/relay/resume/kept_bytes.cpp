/*
 * Keeps sent bytes in fixed 64 KiB blocks indexed from m_firstBlockAt, adding a block as Keep's
 * writes reach it and dropping whole blocks from the front as Confirm advances.
 */
#include "relay/resume/kept_bytes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace resume {

void KeptBytes::Keep(seal::Bytes sent) {
    if (sent.size > Room()) {
        throw std::logic_error("kept more bytes than there is room for");
    }
    for (std::size_t done = 0; done < sent.size;) {
        // The write position relative to the first block picks block and offset: with
        // m_firstBlockAt at 65536 and m_sent at 70000, offset 4464 lands in block 0 at 4464.
        const std::uint64_t offset = m_sent - m_firstBlockAt;
        const std::size_t block = static_cast<std::size_t>(offset / kBlockSize);
        const std::size_t within = static_cast<std::size_t>(offset % kBlockSize);
        if (block == m_blocks.size()) {
            m_blocks.emplace_back(new std::uint8_t[kBlockSize]);
        }
        const std::size_t size = std::min(kBlockSize - within, sent.size - done);
        std::memcpy(m_blocks[block].get() + within, sent.data + done, size);
        done += size;
        m_sent += size;
    }
}

void KeptBytes::Confirm(std::uint64_t position) {
    if (position <= m_confirmed) {
        return;
    }
    if (position > m_sent) {
        throw std::logic_error("confirmed bytes never sent");
    }
    m_confirmed = position;
    // Whole blocks before the first unconfirmed byte go.
    const auto done = static_cast<std::size_t>((m_confirmed - m_firstBlockAt) / kBlockSize);
    if (done > 0) {
        m_blocks.erase(m_blocks.begin(), m_blocks.begin() + static_cast<std::ptrdiff_t>(done));
        m_firstBlockAt += std::uint64_t{done} * kBlockSize;
    }
    if (m_confirmed == m_sent) {
        // Nothing waits: an idle connection holds no block.
        std::vector<std::unique_ptr<std::uint8_t[]>>().swap(m_blocks);
        m_firstBlockAt = m_sent;
    }
}

}  // namespace resume
