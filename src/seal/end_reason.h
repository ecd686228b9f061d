// Why a sender ended its stream, when it says so: one sealed message right
// after its end marker, with a short payload the relay layer defines (a far
// relay that could not reach its target tells the near relay so). Nothing
// may follow it. A peer of an older release reads it as a message after the
// end, a bad message, and closes: the connection it ends was lost anyway.
#pragma once

#include <cstddef>

#include "seal/cipher_state.h"

namespace seal {

constexpr std::size_t kMaxEndReasonSize = 512;

// Whether a message of this length may come after the peer's end marker:
// one reason, never empty (an empty message is a marker) nor long.
constexpr bool AcceptableAfterEnd(std::size_t length, bool reasonCame) {
    return !reasonCame && length > kTagSize && length <= kTagSize + kMaxEndReasonSize;
}

}  // namespace seal
