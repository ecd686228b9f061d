// A link key read from a key file or a LinkKey= value, with the mistakes a
// newcomer makes named for what they are rather than "not base64": the key
// file written as a config line, the key pasted twice, the placeholder that
// --check-config prints copied back. No message quotes the text.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "seal/link_key.h"

// What --check-config prints for a key that is set: read back, it is
// refused, so a printed config never runs unsealed where the key was meant.
inline constexpr char kHiddenLinkKeyText[] = "(set, not shown)";

std::variant<seal::LinkKey, std::string> ReadLinkKeyText(std::string_view text);
