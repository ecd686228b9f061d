/*
 * Checks a start request in a fixed order and reports the first fault, taking the ports' ranges
 * from the settings table; only a keyed request makes the seal library ready. Also trims the
 * target and settles the chunk size.
 */
#include "relay/start_checks.h"

#include <algorithm>

#include "seal/gcrypt_init.h"
#include "settings/setting_keys.h"

namespace {

constexpr auto kLargestChunkSize = static_cast<std::size_t>(kLargestBuffer);

// In the range the settings table gives the key.
bool InRange(int value, Setting setting) {
    return value >= RowOf(setting).minValue && value <= RowOf(setting).maxValue;
}

}  // namespace

std::string TrimmedTarget(const std::string& text) {
    const char* const space = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(space);
    // Empty or all white space gives an empty string, which CheckStartRequest refuses as NoTarget.
    if (first == std::string::npos) {
        return {};
    }
    // The length runs from the first to the last non-space: in "  ab " those are 2 and 3, so
    // length 2.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::optional<StartRefused> CheckStartRequest(const StartRequest& request) {
    if (TrimmedTarget(request.targetText).empty()) {
        return StartRefused{StartRefusal::NoTarget, {}};
    }
    if (!InRange(request.targetPort, Setting::DestPort)) {
        return StartRefused{StartRefusal::BadTargetPort, {}};
    }
    if (!InRange(request.localPort, Setting::LocalListenPort)) {
        return StartRefused{StartRefusal::BadLocalPort, {}};
    }
    if (request.linkKeyMalformed) {
        return StartRefused{StartRefusal::BadLinkKey, {}};
    }
    if (request.linkKey && request.encode == EncodeMode::None) {
        return StartRefused{StartRefusal::KeyWithoutMode, {}};
    }
    if (request.linkKey) {
        if (auto problem = seal::PrepareGcrypt()) {
            return StartRefused{StartRefusal::NoSealLibrary, std::move(*problem)};
        }
    }
    return std::nullopt;
}

std::size_t EffectiveChunkSize(std::size_t requested) {
    // Zero takes the classic size; any other request is capped at the largest buffer.
    return requested == 0 ? kClassicChunkSize : std::min(requested, kLargestChunkSize);
}
