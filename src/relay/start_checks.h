// What both engines share before and around a run: the checks a Start makes
// before it opens anything, the chunk size it settles on, and the text a
// client over the limit receives.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "relay/byte_map.h"
#include "relay/start_request.h"

// The target as typed, without leading and trailing white space.
std::string TrimmedTarget(const std::string& text);

// Why a Start is refused before anything is opened, in the order checked.
enum class StartRefusal {
    NoTarget,        // the target text is empty once trimmed
    BadTargetPort,   // not 1 to 65535 (it would otherwise be cut to 16 bits)
    BadLocalPort,    // not 0 to 65535
    BadLinkKey,      // the settings' link key is malformed
    KeyWithoutMode,  // a link key with neither mode: the link would be plain
    NoSealLibrary,   // a sealed run, and libgcrypt cannot be loaded
};
// The front end words the reason; only the seal's library says why it failed.
struct StartRefused {
    StartRefusal reason;
    std::string detail;  // with NoSealLibrary: the library's problem, one line
};
// The first fault of the request. A sealed run also makes the seal's library
// ready here (on Windows it is loaded only now), so a run that listens can seal.
std::optional<StartRefused> CheckStartRequest(const StartRequest& request);

// The request's chunk size: 0 takes the window's, and no chunk exceeds the Buffer key's largest.
std::size_t EffectiveChunkSize(std::size_t requested);

