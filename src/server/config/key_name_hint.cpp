/*
 * Gives the config-fault messages their hints: whether an unknown key name may be printed, and
 * which settings-table key it resembles. Both hints compare names against every table row in
 * order, using an edit distance that ignores letter case.
 */
#include "server/config/key_name_hint.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <numeric>
#include <vector>

#include "settings/setting_keys.h"

namespace {

constexpr std::size_t kLongestShownName = 24;
constexpr std::size_t kMostEdits = 2;

char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Levenshtein distance without regard to ASCII letter case.
std::size_t Edits(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    // A single row of the distance table is kept, seeded with 0 up to the length of b; diagonal
    // carries the previous row's value at j-1.
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const std::size_t change = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + change});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

bool ShowableKeyName(std::string_view name) {
    // From 1 to 24 characters, each an ASCII letter, digit or underscore; a blank or "=" makes the
    // name unshowable.
    return !name.empty() && name.size() <= kLongestShownName &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
           });
}

const char* KnownKeyBeforeABlank(std::string_view name) {
    const std::size_t blank = name.find_first_of(" \t");
    if (blank == std::string_view::npos) {
        return nullptr;
    }
    for (const SettingRow& row : kSettings) {
        // Zero edits means the text before the first blank or tab equals a key, letter case aside.
        if (Edits(name.substr(0, blank), row.key) == 0) {
            return row.key;
        }
    }
    return nullptr;
}

const char* NearestKnownKey(std::string_view name) {
    // Far longer names are no typo of a key, and measuring them costs.
    if (name.size() > kLongestShownName + kMostEdits) {
        return nullptr;
    }
    const char* nearest = nullptr;
    // Starting at 3 admits only distances 0 to 2, and the strict < keeps the earlier row on a tie.
    std::size_t fewest = kMostEdits + 1;
    for (const SettingRow& row : kSettings) {
        const std::size_t edits = Edits(name, row.key);
        if (edits < fewest) {
            fewest = edits;
            nearest = row.key;
        }
    }
    return nearest;
}
