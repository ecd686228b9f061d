/*
 * Shows UTF-8 text in a wide message box captioned with the application's name, converted from the
 * system code page.
 */
#include "framework/message_box.h"

#include "framework/application.h"
#include "platform/wide_text.h"

void ShowAppMessage(HWND owner, const std::string& utf8Text) {
    const std::wstring caption = WideFromAnsi(CApplication::Current().AppName());
    MessageBoxW(owner, WideFromUtf8(utf8Text).c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
}
