// A sealed Server-mode run's strangers: counted apart from the clients until
// their first handshake message authenticates, then put through a client's
// checks (the rate of key exchanges, the address's cap, the limit) before
// the relay makes any key exchange for them.
#include <asio/post.hpp>

#include "relay/event/event_connection.h"
#include "relay/event/event_engine.h"
#include "relay/event/sealed_farewell.h"

void EventRelayEngine::CountStranger(const net::IpAddress& address, std::uint64_t id,
                                     EventWorker& worker) {
    const auto pushed = m_strangers.Arrived(address, {id, &worker});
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
    m_strangers.Left(id);
}

void EventRelayEngine::KeyHolderProven(const net::IpAddress& address) {
    m_strangers.KeyHolderProven(address);
}

KeyShown EventRelayEngine::ShowedKey(const ConnectionReport& connection,
                                     const StartRequest& settings) {
    const net::IpAddress& address = connection.client.address;
    switch (m_strangers.ShowedKey(address, connection.id)) {
        case KeyVerdict::PushedOut:
            return KeyShown::PushedOut;
        case KeyVerdict::KeyExchangeLimit:
            return KeyShown::KeyExchangeLimit;
        case KeyVerdict::KeyExchange:
            break;
    }
    if (!Admit(connection.client, settings)) {
        return KeyShown::Refused;
    }
    return KeyShown::Admitted;
}

void EventRelayEngine::RefuseKeyHolder(asio::ip::tcp::socket client, seal::LinkSealer sealer) {
    RefuseSealed(std::move(client), std::move(sealer), m_sealedFarewells);
}

void EventRelayEngine::SayFarewell(asio::ip::tcp::socket client,
                                   std::vector<std::uint8_t> lastWords) {
    ::SayFarewell(std::move(client), std::move(lastWords), m_sealedFarewells);
}
