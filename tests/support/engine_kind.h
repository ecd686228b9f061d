// The two engines of the relay, for tests that run every case against both.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "recording_display.h"
#include "relay/event/event_engine.h"
#include "relay/threaded/relay_engine.h"

namespace testing_support {

// Every behaviour test runs against both engines.
enum class EngineKind { Threads, Events };

// One that draws its totals on `totals` and reports to `events`.
inline std::unique_ptr<RelayControl> MakeEngine(EngineKind kind, TrafficDisplay& totals,
                                                RelayEvents& events) {
    if (kind == EngineKind::Events) {
        return std::make_unique<EventRelayEngine>(totals, events);
    }
    return std::make_unique<RelayEngine>(totals, events);
}

// One whose reports are worded on the display as the window words a run.
inline std::unique_ptr<RelayControl> MakeEngine(EngineKind kind, RecordingDisplay& display) {
    return MakeEngine(kind, display, display.Reports());
}

inline void PrintTo(EngineKind kind, std::ostream* out) {
    *out << (kind == EngineKind::Events ? "events" : "threads");
}

inline std::string EngineName(const testing::TestParamInfo<EngineKind>& info) {
    return info.param == EngineKind::Events ? "Events" : "Threads";
}

#define VORLANE_FOR_BOTH_ENGINES(Suite)          \
    INSTANTIATE_TEST_SUITE_P(BothEngines, Suite, \
                             testing::Values(EngineKind::Threads, EngineKind::Events), EngineName)

}  // namespace testing_support
