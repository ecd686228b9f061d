#include "relay/resume/kept_bytes.h"

#include <stdexcept>

namespace resume {

void KeptBytes::Keep(seal::Bytes sent) {
    if (sent.size > Room()) {
        throw std::logic_error("kept more bytes than there is room for");
    }
    // The confirmed front goes only when it is at least half of what is
    // held, so each byte is moved at most once on average.
    if (m_head != 0 && m_head >= m_bytes.size() / 2) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_head));
        m_head = 0;
    }
    m_bytes.insert(m_bytes.end(), sent.data, sent.data + sent.size);
}

void KeptBytes::Confirm(std::uint64_t position) {
    if (position <= m_confirmed) {
        return;
    }
    if (position > Sent()) {
        throw std::logic_error("confirmed bytes never sent");
    }
    m_head += static_cast<std::size_t>(position - m_confirmed);
    m_confirmed = position;
    if (m_head == m_bytes.size()) {
        // Nothing waits: an idle connection holds no buffer.
        std::vector<std::uint8_t>().swap(m_bytes);
        m_head = 0;
    }
}

seal::Bytes KeptBytes::From(std::uint64_t position) const {
    if (position < m_confirmed || position > Sent()) {
        throw std::logic_error("bytes asked for that are not kept");
    }
    const std::size_t offset = m_head + static_cast<std::size_t>(position - m_confirmed);
    return {m_bytes.data() + offset, m_bytes.size() - offset};
}

}  // namespace resume
