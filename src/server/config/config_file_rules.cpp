/*
 * Checks a parsed INI document against the relay's file rules and builds the texts that name a
 * fault by its line number. FindConfigFileFault takes the first section whose name matches the
 * settings section, refuses a second one, and then walks that section's entries. Each entry is
 * matched to the settings table, and the line where each setting was first seen is remembered. The
 * key-name hints decide how much of an unknown key a message may show. LineOfKey and FileLine use
 * the same first-section search to point at a key's line later.
 */
#include "server/config/config_file_rules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "server/config/key_name_hint.h"
#include "settings/setting_keys.h"

namespace {

// Name matching is whatever IniNamesMatch does; nullptr when no table row's key matches.
const SettingRow* FindRow(const std::string& key) {
    const auto row = std::find_if(kSettings.begin(), kSettings.end(),
                                  [&](const SettingRow& r) { return IniNamesMatch(r.key, key); });
    return row == kSettings.end() ? nullptr : &*row;
}

std::string LineText(std::size_t line) {
    return "line " + std::to_string(line);
}

std::string UnknownKeyFault(const IniDocument::Entry& entry) {
    std::string fault = LineText(entry.line) + ": ";
    fault += ShowableKeyName(entry.key)
                 ? entry.key + " is not a known key"
                 : "a key that is not known (not shown: it may be a link key)";
    // A near typo is preferred over the key-then-blank hint, so at most one hint is appended.
    if (const char* near = NearestKnownKey(entry.key)) {
        fault += std::string(" (") + near + "?)";
    } else if (const char* before = KnownKeyBeforeABlank(entry.key)) {
        fault += std::string(" (") + before + " and its value with a blank between, not \"=\"?)";
    }
    return fault;
}

std::optional<std::string> FindEntryFault(const std::vector<IniDocument::Entry>& entries) {
    // Indexed by setting, with 0 meaning not yet seen; this relies on entry lines counting from 1,
    // as FileLine also treats 0 as no line.
    std::array<std::size_t, kSettingCount> seenOn{};
    for (const IniDocument::Entry& entry : entries) {
        // Returns at the first faulty entry in file order, whatever kind of fault it is.
        if (!entry.value) {
            return LineText(entry.line) +
                   " is not a Key=value line (not shown: it may hold the link key, which goes "
                   "in as LinkKey=KEY)";
        }
        const SettingRow* row = FindRow(entry.key);
        if (row == nullptr) {
            return UnknownKeyFault(entry);
        }
        // The first would win silently: an empty AllowFrom= above a real one admits everyone.
        std::size_t& first = seenOn[static_cast<std::size_t>(row->setting)];
        if (first != 0) {
            return LineText(entry.line) + ": " + row->key + " is given twice (first on " +
                   LineText(first) + ")";
        }
        first = entry.line;
    }
    return std::nullopt;
}

const IniDocument::Section* FirstRelaySection(const std::vector<IniDocument::Section>& sections) {
    for (const IniDocument::Section& section : sections) {
        if (IniNamesMatch(section.name, kSettingsSection)) {
            return &section;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> FindConfigFileFault(const IniDocument& document) {
    const std::vector<IniDocument::Section> sections = document.Sections();
    const IniDocument::Section* relaySection = FirstRelaySection(sections);
    if (relaySection == nullptr) {
        return std::string(": has no [") + kSettingsSection + "] section";
    }
    // Counts every matching section, the first included, so a count above 1 means a repeat.
    const auto second = std::count_if(sections.begin(), sections.end(), [](const auto& section) {
        return IniNamesMatch(section.name, kSettingsSection);
    });
    if (second > 1) {
        return std::string(": has a second [") + kSettingsSection + "] section";
    }
    if (auto fault = FindEntryFault(relaySection->entries)) {
        return " " + *fault;
    }
    return std::nullopt;
}

std::optional<std::string> FindUtf16Mark(std::string_view bytes) {
    // Only the two UTF-16 byte order marks are caught; a UTF-8 mark, or a file under two bytes,
    // yields nothing.
    if (bytes.size() < 2) {
        return std::nullopt;
    }
    const auto first = static_cast<unsigned char>(bytes[0]);
    const auto second = static_cast<unsigned char>(bytes[1]);
    if (first == 0xFF && second == 0xFE) {
        return std::string("UTF-16 (little-endian)");
    }
    if (first == 0xFE && second == 0xFF) {
        return std::string("UTF-16 (big-endian)");
    }
    return std::nullopt;
}

std::string FileLine(const std::string& path, std::size_t line) {
    return line == 0 ? path : path + " " + LineText(line);
}

std::size_t LineOfKey(const IniDocument& document, std::string_view key) {
    const std::vector<IniDocument::Section> sections = document.Sections();
    const IniDocument::Section* relaySection = FirstRelaySection(sections);
    if (relaySection == nullptr) {
        return 0;
    }
    for (const IniDocument::Entry& entry : relaySection->entries) {
        // Entries without a value are skipped, and the first match is taken, which is the only one
        // once FindEntryFault has passed.
        if (entry.value && IniNamesMatch(entry.key, key)) {
            return entry.line;
        }
    }
    return 0;
}
