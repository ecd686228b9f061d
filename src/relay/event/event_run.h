// The event engine's view of a run (see RelayRun).
#pragma once

#include "relay/relay_run.h"

// The family of the socket opened for a client's target before the client
// comes: an address's own, and for a name IPv4, which its first address
// mostly is.
inline bool TargetAheadIsV6(const RelayRun& run) {
    return run.target.literal && !run.target.literal->IsV4();
}
