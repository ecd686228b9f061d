/*
 * Turns the text of a key file or a LinkKey value into a link key, trying the named mistakes
 * before the plain parse. ReadLinkKeyText checks, in order, for the placeholder, a leading
 * key-name-and-"=" line, and the key repeated. Only then does it hand the text to
 * seal::ParseLinkKey, whose own message covers every other case. A repeat is found either as
 * several blank-separated words that each parse as a key, or as one word cut into 44-character
 * slices.
 */
#include "server/config/link_key_text.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <vector>

#include "settings/ini_document.h"
#include "settings/setting_keys.h"

namespace {

constexpr std::size_t kKeyTextLength = 44;  // 32 bytes as base64

bool IsKey(std::string_view text) {
    return std::holds_alternative<seal::LinkKey>(seal::ParseLinkKey(text));
}

bool IsBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && !IsBlank(text[i])) {
            ++i;
        }
        if (i > start) {
            words.push_back(text.substr(start, i - start));
        }
    }
    return words;
}

// Two or more keys one after another, with or without blanks or line breaks between.
std::size_t KeysInARow(std::string_view text) {
    const std::vector<std::string_view> words = Words(text);
    // A single word falls through here, so one key alone never counts as a repeat.
    if (words.size() > 1 && std::all_of(words.begin(), words.end(), IsKey)) {
        return words.size();
    }
    // A single 88-character word is checked as two slices; a length of exactly 44 is one key and
    // is left to the plain parse.
    if (words.size() == 1 && text.size() % kKeyTextLength == 0 && text.size() > kKeyTextLength) {
        for (std::size_t at = 0; at < text.size(); at += kKeyTextLength) {
            if (!IsKey(text.substr(at, kKeyTextLength))) {
                return 0;
            }
        }
        return text.size() / kKeyTextLength;
    }
    return 0;
}

bool StartsWithKeyLine(std::string_view text) {
    const std::string_view key = RowOf(Setting::LinkKey).key;
    if (text.size() <= key.size() || !IniNamesMatch(text.substr(0, key.size()), key)) {
        return false;
    }
    const std::size_t next = text.find_first_not_of(" \t", key.size());
    // Blanks and tabs may sit between the name and "=": "LinkKey = x" counts.
    return next != std::string_view::npos && text[next] == '=';
}

}  // namespace

std::variant<seal::LinkKey, std::string> ReadLinkKeyText(std::string_view text) {
    if (text == kHiddenLinkKeyText) {
        return std::string("the link key is ") + kHiddenLinkKeyText +
               ", which --check-config prints in its place; put the key itself there";
    }
    if (StartsWithKeyLine(text)) {
        return std::string("the text starts with ") + RowOf(Setting::LinkKey).key +
               "= where the key alone belongs (the text after it)";
    }
    // A return of 0 means no repeat, so the count doubles as the test.
    if (const std::size_t keys = KeysInARow(text)) {
        return "the link key is there " + std::to_string(keys) + " times (pasted twice?); keep one";
    }
    return seal::ParseLinkKey(text);
}
