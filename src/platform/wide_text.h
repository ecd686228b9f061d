// Text between Windows' UTF-16 calls and our UTF-8 messages (Windows only).
#pragma once

#ifdef _WIN32

#include <string>

// UTF-8 to UTF-16, and the system code page's narrow text to UTF-16.
std::wstring WideFromUtf8(const std::string& text);
std::wstring WideFromAnsi(const std::string& text);
// UTF-16 (a path or a system message, say) as UTF-8.
std::string Utf8FromWide(const std::wstring& text);
// The system code page's narrow text (a path, say) as UTF-8, for a message.
std::string Utf8FromAnsi(const std::string& text);
// The system's own words for an error code, as UTF-8 on one line without the
// closing full stop; "system error N" where the system has none (Wine has
// none for the socket errors).
std::string SystemErrorText(unsigned long code);

#endif
