// What a Server-mode relay that could not reach its target tells the
// Client-mode relay, as the reason after its end marker: so the near end
// can say "the far relay's target is down" rather than show a cut link
// (what an ssh forward reports as "open failed: connect failed").
//
// On the link: one byte 1 (a failed target), one byte for how it failed
// (1 lookup, 2 connect, 3 connect time-out), then the far system's words
// for it in UTF-8, at most kMaxFarErrorText bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "relay/relay_events.h"
#include "seal/cipher_state.h"

inline constexpr std::size_t kMaxFarErrorText = 200;

// Whether a connection's end is one the far relay tells the near one.
bool IsTargetFailure(CloseReason reason);

// The notice for a target failure (IsTargetFailure); the text is cut to
// its limit at a whole character.
std::vector<std::uint8_t> EncodeFarTargetNotice(CloseReason reason, const std::string& error);

// The notice, or nothing if the bytes are not one. Control characters in
// its text become '?': the text goes into the near relay's log.
std::optional<FarTargetFailure> DecodeFarTargetNotice(seal::Bytes reason);
