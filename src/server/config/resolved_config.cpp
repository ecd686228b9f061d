/*
 * Writes a RelayConfig back as config-file text. ValueOf looks the setting up in kRunFields and
 * formats the matching StartRequest field by its type through FieldText and std::visit. Keys that
 * are not run fields go to ServiceValue. FormatResolvedConfig writes one line per row the relay
 * uses, and ChangedSettings compares the same texts between two configs, comparing the link key by
 * its bytes.
 */
#include "server/config/resolved_config.h"

#include <algorithm>
#include <chrono>
#include <variant>

#include "server/config/link_key_text.h"
#include "server/config/run_fields.h"
#include "settings/newline_marker.h"
#include "settings/setting_keys.h"

namespace {

// Truncates to whole seconds, as the file stores them: 1500 ms gives "1".
std::string Seconds(std::chrono::milliseconds duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

std::string Box(bool ticked) {
    return ticked ? "1" : "0";
}

// A file value loses its surrounding blanks and one pair of enclosing
// quotes; a text that would lose either is quoted so that it reads back as it is.
std::string AsFileText(const std::string& text) {
    // Line breaks become markers first, so a multi-line target stays on one line of the file.
    std::string value = CrLfToNewlineMarkers(text);
    if (value.empty()) {
        return value;
    }
    // The reader's blanks are CR, VT and FF too: a lone CR ends a target read from a file.
    const auto loses = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '"' ||
               c == '\'';
    };
    // For example " host" becomes "\" host\"", which the reader unquotes back to " host"; an empty
    // value stays empty, the "not set" form.
    if (loses(value.front()) || loses(value.back())) {
        return "\"" + value + "\"";
    }
    return value;
}

std::string RangesText(const std::vector<net::IpRange>& ranges) {
    std::string text;
    for (const net::IpRange& range : ranges) {
        // Joined with ", ", the same form CheckValues builds from repeated range options.
        text += (text.empty() ? "" : ", ") + range.ToString();
    }
    return text;
}

// One field of the run as its key's value.
struct FieldText {
    const StartRequest& run;

    std::string operator()(int StartRequest::*field) const { return std::to_string(run.*field); }
    std::string operator()(std::size_t StartRequest::*field) const {
        return std::to_string(run.*field);
    }
    std::string operator()(std::string StartRequest::*field) const {
        return AsFileText(run.*field);
    }
    std::string operator()(std::chrono::milliseconds StartRequest::*field) const {
        return Seconds(run.*field);
    }
    std::string operator()(net::IpAddress StartRequest::*field) const {
        // An unspecified address prints as empty, the "not set" form BindAddr accepts.
        return (run.*field).IsUnspecified() ? "" : (run.*field).ToString();
    }
    std::string operator()(std::vector<net::IpRange> StartRequest::*field) const {
        return RangesText(run.*field);
    }
    std::string operator()(SendProxy StartRequest::*field) const {
        return NameOf(run.*field, kSendProxyNames);
    }
};

// The keys the run's fields do not hold: the encode boxes and the service's own.
std::string ServiceValue(Setting setting, const RelayConfig& config) {
    switch (setting) {
        case Setting::EncodeClient:
            return Box(config.start.encode == EncodeMode::Client);
        case Setting::EncodeServer:
            return Box(config.start.encode == EncodeMode::Server);
        case Setting::DrainTimeout:
            return Seconds(config.drainTimeout);
        case Setting::LogLevel:
            return NameOf(config.logLevel, kLogLevelNames);
        case Setting::Stats:
            return std::to_string(config.statsInterval.count());
        case Setting::Metrics:
            return config.metrics ? EndpointText(*config.metrics) : "";
        case Setting::Engine:
            return NameOf(config.engine, kEngineNames);
        case Setting::LogFile:
            return config.logFile;
        case Setting::LinkKey:
            // The key only ever prints as the hidden marker text, never as its bytes.
            return config.start.linkKey ? kHiddenLinkKeyText : "";
        default:
            return {};
    }
}

std::string ValueOf(Setting setting, const RelayConfig& config) {
    // A run field wins; only settings absent from kRunFields reach ServiceValue.
    for (const RunFieldKey& key : kRunFields) {
        if (key.setting == setting) {
            return std::visit(FieldText{config.start}, key.field);
        }
    }
    return ServiceValue(setting, config);
}

}  // namespace

std::string FormatResolvedConfig(const RelayConfig& config) {
    std::string text = std::string("[") + kSettingsSection + "]\n";
    for (const SettingRow& row : kSettings) {
        if (row.relayUses) {
            text += std::string(row.key) + "=" + ValueOf(row.setting, config) + "\n";
        }
    }
    return text;
}

std::string ChangedSettings(const RelayConfig& before, const RelayConfig& after) {
    std::string changed;
    for (const SettingRow& row : kSettings) {
        if (!row.relayUses) {
            continue;
        }
        std::string value = ValueOf(row.setting, after);
        // ValueOf gives the same hidden text for any set key, so a replaced key is found by
        // comparing bytes. A key that is added or removed already changes the text from or to "".
        if (row.setting == Setting::LinkKey && before.start.linkKey && after.start.linkKey &&
            !std::equal(before.start.linkKey->bytes.begin(), before.start.linkKey->bytes.end(),
                        after.start.linkKey->bytes.begin())) {
            value = "(changed, not shown)";
        } else if (value == ValueOf(row.setting, before)) {
            continue;
        }
        changed += (changed.empty() ? "" : " ") + std::string(row.key) + "=" + value;
    }
    return changed;
}
