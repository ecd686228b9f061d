// What a sealed Server-mode run lets strangers hold, for either engine: the
// strangers waiting to show the key and the key exchanges each address gets,
// behind one lock, since strangers arrive, leave and show the key on any
// thread. `Where` is what the engine needs to reach a stranger it pushes out.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/ip_address.h"
#include "relay/key_exchange_budget.h"
#include "relay/pending_strangers.h"

// What a stranger whose first message authenticated may do next.
enum class KeyVerdict {
    KeyExchange,       // counted out of the strangers; answer it
    PushedOut,         // a newer stranger took its place meanwhile
    KeyExchangeLimit,  // its address's (or the shared) budget is spent
};

template <class Where>
class StrangerGate {
  public:
    using Stranger = typename PendingStrangers<Where>::Stranger;

    explicit StrangerGate(std::size_t inAll = PendingStrangers<Where>::kInAll)
        : m_pending(PendingStrangers<Where>::kPerAddress, inAll) {}

    // Counts a new stranger in; the one pushed out to make room, if any.
    std::optional<Stranger> Arrived(const net::IpAddress& address, Stranger stranger) {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_pending.Add(AddressKeyOf(address), stranger);
    }

    // It closed (or failed) before it showed the key. False when it had
    // been pushed out already.
    bool Left(std::uint64_t id) {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_pending.Remove(id);
    }

    KeyVerdict ShowedKey(const net::IpAddress& address, std::uint64_t id) {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (!m_pending.Remove(id)) {
            return KeyVerdict::PushedOut;
        }
        return m_budget.Take(AddressKeyOf(address), KeyExchangeBudget::Clock::now())
                   ? KeyVerdict::KeyExchange
                   : KeyVerdict::KeyExchangeLimit;
    }

    // A link from the address opened: its sender holds the key.
    void KeyHolderProven(const net::IpAddress& address) {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_budget.Proven(AddressKeyOf(address), KeyExchangeBudget::Clock::now());
    }

  private:
    std::mutex m_lock;
    PendingStrangers<Where> m_pending;
    KeyExchangeBudget m_budget;
};
