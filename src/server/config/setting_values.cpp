/*
 * Checks a setting's text against its kind and returns the parsed value, or nullopt when the text
 * is not a valid value. IsValueOf dispatches on the row's kind, and ExpectedValue describes the
 * same kind for error messages. Numbers go through NumberIn, which bounds them by the row's range.
 * The metrics endpoint defaults its address to loopback when only a port is given.
 */
#include "server/config/setting_values.h"

#include <algorithm>

#include "seal/link_key.h"

#include "server/text/address_text.h"
#include "server/text/number_text.h"

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;
// 0: a port the system picks, which the event=metrics line names.
constexpr std::int64_t kLowestMetricsPort = 0;

// ParseUnsignedDecimal enforces the maximum; values below the minimum are rejected here, so with a
// range of 1 to 10, "0" and "11" both give nullopt.
std::optional<std::int64_t> NumberIn(std::string_view text, std::int64_t minValue,
                                     std::int64_t maxValue) {
    const auto value = ParseUnsignedDecimal(text, maxValue);
    if (!value || *value < minValue) {
        return std::nullopt;
    }
    return value;
}

std::string PortRange() {
    return "a port from " + std::to_string(kLowestMetricsPort) + " to " +
           std::to_string(kLargestPort);
}

}  // namespace

std::optional<std::int64_t> CheckNumber(const SettingRow& row, std::string_view text) {
    return NumberIn(text, row.minValue, row.maxValue);
}

std::optional<bool> CheckBox(std::string_view text) {
    // Only exactly "0" or "1" are accepted: "true" or " 1" are rejected.
    if (text == "0" || text == "1") {
        return text == "1";
    }
    return std::nullopt;
}

std::optional<net::IpAddress> CheckAddress(std::string_view text) {
    return net::IpAddress::Parse(text);
}

std::optional<std::vector<net::IpRange>> CheckRangeList(std::string_view text) {
    auto ranges = ParseAllowList(text);
    // Commas and blanks alone would admit every client where some were meant.
    if (ranges && ranges->empty() && !text.empty()) {
        return std::nullopt;
    }
    return ranges;
}

std::optional<net::IpRange> CheckRange(std::string_view text) {
    return net::IpRange::Parse(text);
}

std::optional<LogLevel> CheckLogLevel(std::string_view text) {
    return ValueNamed(text, kLogLevelNames);
}

std::optional<MetricsEndpoint> CheckEndpoint(std::string_view text) {
    std::optional<net::IpAddress> address = net::IpAddress::FromV4(kLoopback);
    std::string_view portText = text;
    // "[::1]:9100" gives address ::1 and port text "9100"; a bracketed address with no "]:" after
    // it is rejected.
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        address = net::IpAddress::Parse(text.substr(1, close - 1));
        portText = text.substr(close + 2);
    } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        // Never an IPv6 address: without brackets its first colon comes too soon.
        address = net::IpAddress::Parse(text.substr(0, colon));
        portText = text.substr(colon + 1);
    }
    // The port check runs even when the address failed, and both must succeed.
    const auto port = NumberIn(portText, kLowestMetricsPort, kLargestPort);
    if (!address || !port) {
        return std::nullopt;
    }
    return MetricsEndpoint{*address, static_cast<std::uint16_t>(*port)};
}

std::optional<EngineChoice> CheckEngine(std::string_view text) {
    return ValueNamed(text, kEngineNames);
}

std::optional<SendProxy> CheckSendProxy(std::string_view text) {
    return ValueNamed(text, kSendProxyNames);
}

bool IsFileName(std::string_view text) {
    // No link key's text passes ("=" ends every one), and no line break can
    // split the log's name across lines.
    return std::none_of(text.begin(), text.end(), [](char c) {
        // Bytes below 0x20 and DEL (0x7f) are control characters.
        return c == '=' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

std::optional<EncodeMode> CheckEncode(std::string_view text) {
    return ValueNamed(text, kEncodeModeNames);
}

bool IsValueOf(const SettingRow& row, std::string_view text) {
    switch (row.kind) {
        case SettingKind::Text:
            // No host name or address has one, and every link key's text does.
            return text.find('=') == std::string_view::npos;
        case SettingKind::Number:
            return CheckNumber(row, text).has_value();
        case SettingKind::Box:
            return CheckBox(text).has_value();
        case SettingKind::Address:
            return CheckAddress(text).has_value();
        case SettingKind::RangeList:
            return CheckRangeList(text).has_value();
        case SettingKind::LogLevel:
            return CheckLogLevel(text).has_value();
        case SettingKind::Endpoint:
            return CheckEndpoint(text).has_value();
        case SettingKind::Engine:
            return CheckEngine(text).has_value();
        case SettingKind::File:
            return IsFileName(text);
        case SettingKind::SendProxy:
            return CheckSendProxy(text).has_value();
        case SettingKind::LinkKey:
            return std::holds_alternative<seal::LinkKey>(seal::ParseLinkKey(text));
    }
    // Reached only by a kind value outside the enumerators.
    return false;
}

std::string ExpectedValue(const SettingRow& row) {
    switch (row.kind) {
        case SettingKind::Text:
            return "a host name or address";
        case SettingKind::Number:
            return "a number from " + std::to_string(row.minValue) + " to " +
                   std::to_string(row.maxValue);
        case SettingKind::Box:
            return "0 or 1";
        case SettingKind::Address:
            return "an IPv4 or IPv6 address";
        case SettingKind::RangeList:
            return "a list of ranges such as 10.0.0.0/8, 10.1.2.3, fd00::/8";
        case SettingKind::LogLevel:
            return OneOfNames(kLogLevelNames);
        case SettingKind::Endpoint:
            return "[ADDRESS:]PORT with " + PortRange();
        case SettingKind::Engine:
            return OneOfNames(kEngineNames);
        case SettingKind::File:
            return "a file name without \"=\" or control characters";
        case SettingKind::LinkKey:
            return "a link key";
        case SettingKind::SendProxy:
            return OneOfNames(kSendProxyNames);
    }
    return "valid";
}

std::string ExpectedEncode() {
    return OneOfNames(kEncodeModeNames);
}

// The address and port are joined by net::EndpointText, the same helper used for other endpoints.
std::string EndpointText(const MetricsEndpoint& endpoint) {
    return net::EndpointText(endpoint.address, endpoint.port);
}
