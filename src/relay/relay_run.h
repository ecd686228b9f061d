// What a connection takes from the listening run that admitted it, on either
// engine. A run's settings are fixed once it starts; a reload (or the
// window's Stop and Start) makes a new one for the clients that come after,
// while every connection keeps the one it began with: its target, byte map
// mode, link key, time-outs and chunk size. A mode changed under a live
// connection would garble its stream.
#pragma once

#include "relay/start_request.h"
#include "relay/target_resolution.h"

// Which socket of a connection the run's key seals. A Client-mode run with a
// key seals toward its target, as the handshake's initiator; a Server-mode
// run is the responder to its clients, which are strangers until they show
// the key (see PendingStrangers).
enum class SealedSide { None, Target, Client };

SealedSide SealedSideOf(const StartRequest& settings);

struct RelayRun {
    StartRequest settings;  // as started, with the chunk size the engine uses
    // The trimmed target. A name is looked up per connection, or (the
    // threaded engine) once at the start, its address then given as literal.
    TargetAddress target;
    SealedSide sealedSide = SealedSide::None;
};

// The run a request describes; the request has passed its checks.
RelayRun RunFor(const StartRequest& request);

inline bool IsSealedServer(const RelayRun& run) {
    return run.sealedSide == SealedSide::Client;
}
