/*
 * Converts text between UTF-8, the system ANSI code page and UTF-16, and turns system error codes
 * into one-line UTF-8 messages. Each conversion calls the Windows API twice, first to measure and
 * then to fill a string of that size. ANSI text reaches UTF-8 by way of UTF-16.
 */
#include "platform/wide_text.h"

#ifdef _WIN32

#include <windows.h>

namespace {

std::wstring WideFrom(UINT codePage, const std::string& text) {
    // Empty input returns at once, since the API treats a zero length as an error.
    if (text.empty()) {
        return {};
    }
    // With no output buffer the call returns the UTF-16 units needed, which size the string the
    // second call fills.
    const int length =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

}  // namespace

std::wstring WideFromUtf8(const std::string& text) {
    return WideFrom(CP_UTF8, text);
}

std::wstring WideFromAnsi(const std::string& text) {
    return WideFrom(CP_ACP, text);
}

std::string Utf8FromWide(const std::wstring& wide) {
    if (wide.empty()) {
        return {};
    }
    const int wideLength = static_cast<int>(wide.size());
    // Counted in UTF-8 bytes, not characters, so the string is sized exactly.
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::string Utf8FromAnsi(const std::string& text) {
    return Utf8FromWide(WideFromAnsi(text));
}

std::string SystemErrorText(unsigned long code) {
    wchar_t* text = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, so the pointer's own
    // address is passed, cast, and LocalFree releases the text afterwards.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring words = length != 0 ? std::wstring(text, length) : std::wstring();
    LocalFree(text);
    // Trailing line breaks, spaces and full stops go, then inner breaks become spaces: "Access is
    // denied.\r\n" ends as "Access is denied". When nothing is left, code 5 gives "system error
    // 5".
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' ||
                              words.back() == L' ' || words.back() == L'.')) {
        words.pop_back();
    }
    for (wchar_t& c : words) {
        if (c == L'\r' || c == L'\n') {
            c = L' ';
        }
    }
    return words.empty() ? "system error " + std::to_string(code) : Utf8FromWide(words);
}

#endif
