/*
 * Builds the engine the config names behind RelayControl: the event-driven one or the threaded
 * one. A value matching neither case yields nullptr.
 */
#include "server/service/relay_engines.h"

#include "relay/event/event_engine.h"
#include "relay/threaded/relay_engine.h"

std::unique_ptr<RelayControl> MakeRelayEngine(EngineChoice engine, TrafficDisplay& totals,
                                              RelayEvents& events) {
    switch (engine) {
        case EngineChoice::Events:
            return std::make_unique<EventRelayEngine>(totals, events);
        case EngineChoice::Threads:
            return std::make_unique<RelayEngine>(totals, events);
    }
    return nullptr;
}
