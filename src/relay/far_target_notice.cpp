/*
 * Builds and reads the notice a far relay sends when its target failed: a marker byte, a wire code
 * mapped from CloseReason through kFailureCodes, then error text cut to kMaxFarErrorText bytes at
 * a UTF-8 boundary. Decoding rejects a wrong marker, input too short or too long, and an unknown
 * code.
 */
#include "relay/far_target_notice.h"

#include <array>

namespace {

constexpr std::uint8_t kTargetFailed = 1;

// How the target failed, as the link spells it: fixed numbers, apart from
// the enum's values, which may change between releases.
constexpr std::array<std::pair<CloseReason, std::uint8_t>, 3> kFailureCodes = {{
    {CloseReason::LookupFailed, 1},
    {CloseReason::ConnectFailed, 2},
    {CloseReason::ConnectTimeout, 3},
}};

// The length of text cut to at most `limit` bytes, not inside a UTF-8 character.
std::size_t WholeCharacters(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    std::size_t length = limit;
    // Bytes 10xxxxxx continue a character, so the cut steps back until text[length] starts one;
    // e.g. limit 3 with a two-byte character at bytes 2 and 3 gives length 2.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
        --length;
    }
    return length;
}

}  // namespace

bool IsTargetFailure(CloseReason reason) {
    for (const auto& [failure, code] : kFailureCodes) {
        if (failure == reason) {
            return true;
        }
    }
    return false;
}

std::vector<std::uint8_t> EncodeFarTargetNotice(CloseReason reason, const std::string& error) {
    // A reason outside the table is sent with code 0, which DecodeFarTargetNotice rejects.
    std::uint8_t code = 0;
    for (const auto& [failure, wireCode] : kFailureCodes) {
        if (failure == reason) {
            code = wireCode;
        }
    }
    std::vector<std::uint8_t> notice = {kTargetFailed, code};
    notice.insert(
        notice.end(), error.begin(),
        error.begin() + static_cast<std::ptrdiff_t>(WholeCharacters(error, kMaxFarErrorText)));
    return notice;
}

std::optional<FarTargetFailure> DecodeFarTargetNotice(seal::Bytes reason) {
    if (reason.size < 2 || reason.data[0] != kTargetFailed || reason.size > 2 + kMaxFarErrorText) {
        return std::nullopt;
    }
    for (const auto& [failure, code] : kFailureCodes) {
        if (code != reason.data[1]) {
            continue;
        }
        FarTargetFailure notice{failure, {}};
        for (std::size_t i = 2; i < reason.size; ++i) {
            const auto c = static_cast<char>(reason.data[i]);
            // Bytes below 0x20 and DEL become '?'; bytes 0x80 and above pass through unchanged.
            notice.error += reason.data[i] < 0x20 || reason.data[i] == 0x7F ? '?' : c;
        }
        return notice;
    }
    return std::nullopt;
}
