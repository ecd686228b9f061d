// Connections to a sealed Server-mode relay that have not yet shown the key:
// they hold no place of the limit nor of their address's cap, and are
// bounded here on their own, per address (see AddressKeyOf) and in all. A
// newcomer is never refused: when its address, or the whole budget, is full,
// the oldest stranger of that address, or of all, is pushed out. A Client-mode
// relay sends its first message right after connecting, so only a stranger
// that says nothing or too little lasts long enough to be the oldest. Pure
// logic: the caller holds a lock around it. `Where` is what the engine needs
// to reach a stranger it pushes out (its worker, or its socket).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "relay/address_key.h"

// A Client-mode relay sends its first handshake message right after its
// connect: a few seconds is ample even across a slow link.
inline constexpr std::chrono::seconds kFirstMessageDeadline{3};

template <class Where>
class PendingStrangers {
  public:
    struct Stranger {
        std::uint64_t id = 0;  // the connection's
        Where where{};
    };

    // Ample for a Client-mode relay's burst of new links, which show the key
    // within a moment of their connect; small beside the descriptors a relay has.
    static constexpr std::size_t kPerAddress = 64;
    static constexpr std::size_t kInAll = 1024;

    explicit PendingStrangers(std::size_t perAddress = kPerAddress, std::size_t inAll = kInAll)
        : m_perAddress(perAddress), m_inAll(inAll) {}

    // Counts a new stranger in (ids grow with age); returns the one pushed
    // out to make room, if any, which is no longer counted.
    std::optional<Stranger> Add(const AddressKey& address, Stranger stranger) {
        std::optional<Stranger> pushed;
        const auto same = m_byAddress.find(address);
        if (same != m_byAddress.end() && same->second.size() >= m_perAddress) {
            pushed = PushOut(*same->second.begin());
        } else if (m_byAge.size() >= m_inAll && !m_byAge.empty()) {
            pushed = PushOut(m_byAge.begin()->first);
        }
        m_byAge.emplace(stranger.id, Entry{address, stranger.where});
        m_byAddress[address].insert(stranger.id);
        return pushed;
    }

    // It showed the key or closed. False when it was not counted (pushed out).
    bool Remove(std::uint64_t id) {
        const auto found = m_byAge.find(id);
        if (found == m_byAge.end()) {
            return false;
        }
        const auto same = m_byAddress.find(found->second.address);
        same->second.erase(id);
        if (same->second.empty()) {
            m_byAddress.erase(same);
        }
        m_byAge.erase(found);
        return true;
    }

    std::size_t Count() const { return m_byAge.size(); }

  private:
    struct Entry {
        AddressKey address;
        Where where;
    };

    Stranger PushOut(std::uint64_t id) {
        const Stranger pushed{id, m_byAge.at(id).where};
        Remove(id);
        return pushed;
    }

    std::size_t m_perAddress;
    std::size_t m_inAll;
    std::map<std::uint64_t, Entry> m_byAge;  // by id: the oldest first
    std::map<AddressKey, std::set<std::uint64_t>> m_byAddress;
};
