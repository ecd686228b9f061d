// A sealed Server-mode run's strangers: counted apart from the clients until
// their first handshake message authenticates, then put through a client's
// checks (the rate of key exchanges, the address's cap, the limit) before
// the relay makes any key exchange for them.
#include <asio/post.hpp>

#include "relay/event/event_connection.h"
#include "relay/event/event_engine.h"
#include "relay/event/sealed_farewell.h"
#include "relay/run_texts.h"

void EventRelayEngine::CountStranger(const net::IpAddress& address, std::uint64_t id,
                                     EventWorker& worker) {
    std::optional<PendingStrangers<EventWorker*>::Stranger> pushed;
    {
        const std::lock_guard<std::mutex> lock(m_strangersLock);
        pushed = m_strangers.Add(AddressKeyOf(address), {id, &worker});
    }
    if (!pushed) {
        return;
    }
    // On its own worker, after whatever was posted there before (its start
    // included). Gone meanwhile, or it showed the key: nothing to do.
    EventWorker* on = pushed->where;
    asio::post(on->context, [on, id = pushed->id] {
        const auto found = on->strangers.find(id);
        if (found == on->strangers.end()) {
            return;
        }
        if (const auto connection = found->second.lock()) {
            connection->Close(CloseReason::PushedOut);
        }
    });
}

void EventRelayEngine::StrangerGone(std::uint64_t id) {
    const std::lock_guard<std::mutex> lock(m_strangersLock);
    m_strangers.Remove(id);
}

void EventRelayEngine::KeyHolderProven(const net::IpAddress& address) {
    const std::lock_guard<std::mutex> lock(m_strangersLock);
    m_keyExchanges.Proven(AddressKeyOf(address), KeyExchangeBudget::Clock::now());
}

KeyShown EventRelayEngine::ShowedKey(const ConnectionReport& connection,
                                     const StartRequest& settings) {
    const net::IpAddress& address = connection.client.address;
    {
        const std::lock_guard<std::mutex> lock(m_strangersLock);
        if (!m_strangers.Remove(connection.id)) {
            return KeyShown::PushedOut;
        }
        if (!m_keyExchanges.Take(AddressKeyOf(address), KeyExchangeBudget::Clock::now())) {
            return KeyShown::KeyExchangeLimit;
        }
    }
    if (!m_clientsByAddress.TryAdd(address, settings.clientsPerAddress)) {
        CountRefusal(connection.client, RefusalReason::AddressLimit);
        return KeyShown::Refused;
    }
    if (!Admit()) {
        m_clientsByAddress.Remove(address);
        CountRefusal(connection.client, RefusalReason::LimitReached);
        return KeyShown::Refused;
    }
    return KeyShown::Admitted;
}

void EventRelayEngine::RefuseKeyHolder(asio::ip::tcp::socket client, seal::LinkSealer sealer) {
    RefuseSealed(std::move(client), std::move(sealer), RefusalBytes(EncodeMode::None),
                 m_sealedFarewells);
}

void EventRelayEngine::SayFarewell(asio::ip::tcp::socket client,
                                   std::vector<std::uint8_t> lastWords) {
    ::SayFarewell(std::move(client), std::move(lastWords), m_sealedFarewells);
}
