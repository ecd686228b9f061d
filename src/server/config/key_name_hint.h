// What an error may say about a config key the settings table does not have:
// its name only when it cannot be a link key, and the known key it is a typo of.
#pragma once

#include <string_view>

// Short and plain (letters, digits, "_"): a link key is 44 characters, so a
// line holding one never has a name like this before its first "=".
bool ShowableKeyName(std::string_view name);

// The table's key one or two edits away (letter case aside), or nullptr.
const char* NearestKnownKey(std::string_view name);

// The table's key that the name starts with, followed by a blank ("LinkKey KEY"
// where "LinkKey=KEY" was meant), or nullptr.
const char* KnownKeyBeforeABlank(std::string_view name);
