// The engine the config chooses, behind the interface the service drives.
#pragma once

#include <memory>

#include "relay/relay_control.h"
#include "relay/relay_events.h"
#include "server/config/setting_values.h"
#include "stats/traffic_display.h"

// It draws the totals on `totals` and reports to `events`; both must
// outlive it, and outlive its threads where ThreadsMayOutliveIt.
std::unique_ptr<RelayControl> MakeRelayEngine(EngineChoice engine, TrafficDisplay& totals,
                                              RelayEvents& events);
