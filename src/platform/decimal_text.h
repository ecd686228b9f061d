// A decimal number as addresses, prefixes and ports are written in text:
// digits only, no sign, no leading zero, at most `digits` of them, and no
// more than `limit`.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace net {

inline std::optional<unsigned> ParseDecimal(std::string_view text, std::size_t digits,
                                            unsigned limit) {
    if (text.empty() || text.size() > digits || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > limit) {
        return std::nullopt;
    }
    return value;
}

}  // namespace net
