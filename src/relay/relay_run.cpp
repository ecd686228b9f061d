/*
 * Turns a checked request into the run its connections keep: the chunk size settled, the target
 * trimmed and parsed as a literal, and the sealed side chosen from the key and the mode.
 */
#include "relay/relay_run.h"

#include "relay/start_checks.h"

SealedSide SealedSideOf(const StartRequest& settings) {
    if (!settings.linkKey) {
        return SealedSide::None;
    }
    switch (settings.encode) {
        case EncodeMode::Client:
            return SealedSide::Target;
        case EncodeMode::Server:
            return SealedSide::Client;
        // With no mode a key seals nothing; CheckStartRequest refuses that pair before a run is
        // made.
        case EncodeMode::None:
            break;
    }
    return SealedSide::None;
}

RelayRun RunFor(const StartRequest& request) {
    RelayRun run;
    run.settings = request;
    run.settings.chunkSize = EffectiveChunkSize(request.chunkSize);
    run.target = ParseTarget(TrimmedTarget(request.targetText), TargetForm::Literal);
    run.sealedSide = SealedSideOf(request);
    return run;
}
