// The program's message box: OK, the exclamation icon, the application's
// name as caption.
#pragma once

#include <windows.h>

#include <string>

#include "platform/wide_text.h"

// The text is UTF-8 and is shown through the wide message box, so characters
// outside the system's code page (a full-width comma) appear as written.
// Blocks the calling thread until the user dismisses the box. owner may be
// null (a box shown by a worker thread must not be owned by the window of
// another thread).
void ShowAppMessage(HWND owner, const std::string& utf8Text);
