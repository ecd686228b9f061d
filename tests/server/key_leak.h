// Whether a text shows any of a link key: its base64 text, or its bytes, in
// whole or in a run of 8 or more characters; and all the relay's config
// reader says about a text, for a test or fuzzer to look in.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "seal/link_key.h"
#include "server/config/relay_config.h"
#include "server/config/resolved_config.h"

namespace testing_support {

inline constexpr std::size_t kShortestLeak = 8;

// The first run of the key found in the output, "" when there is none.
inline std::string KeyLeak(std::string_view output, const seal::LinkKey& key) {
    const std::string text = seal::FormatLinkKey(key);
    const std::string bytes(key.bytes.begin(), key.bytes.end());
    for (const std::string* form : {&text, &bytes}) {
        for (std::size_t at = 0; at + kShortestLeak <= form->size(); ++at) {
            const std::string_view run = std::string_view(*form).substr(at, kShortestLeak);
            if (output.find(run) != std::string_view::npos) {
                return std::string(run);
            }
        }
    }
    return {};
}

// The reader's error for the text as the file "random.ini", or what it says of
// a file it takes: --check-config's print, and what a reload from the
// defaults to it reports as changed.
inline std::string ConfigReaderOutput(const std::string& text) {
    RelayOptions options;
    options.configPath = "random.ini";
    const auto loaded = ResolveRelayConfig(options, text);
    if (const auto* error = std::get_if<ConfigError>(&loaded)) {
        return error->message;
    }
    static const auto defaults = std::get<RelayConfig>(ResolveRelayConfig(RelayOptions{}, ""));
    const RelayConfig& config = std::get<RelayConfig>(loaded);
    return FormatResolvedConfig(config) + ChangedSettings(defaults, config);
}

}  // namespace testing_support
