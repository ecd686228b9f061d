// The rules a config file given to vorlane-relay keeps beyond each value's
// own check, so that a typo stops the start instead of leaving a default
// (every address admitted, every interface listened on) in force:
// - exactly one [Vorlane] section;
// - in it only keys of the settings table, each once, and no line that is
//   not a key, a comment (";") or blank.
// Other sections are not the relay's and are ignored, as the window ignores
// them; so are the lines before the first section.
//
// A fault names the line by its number and never quotes it: a line that is
// not Key=value, or whose key is unknown, may be a link key pasted in the
// wrong place. An unknown key's name is shown only when it is short enough to
// be no key.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "settings/ini_document.h"

// What is wrong, to follow "FILE"; nothing when the file keeps the rules.
std::optional<std::string> FindConfigFileFault(const IniDocument& document);

// "UTF-16 (little-endian)" or "(big-endian)" for a file that starts with
// that byte order mark, as Notepad's "Unicode" saves it.
std::optional<std::string> FindUtf16Mark(std::string_view bytes);

// "FILE line N", or FILE alone for no line (0).
std::string FileLine(const std::string& path, std::size_t line);

// The line of a key in the file's first [Vorlane] section, or 0 when it is not there.
std::size_t LineOfKey(const IniDocument& document, std::string_view key);
