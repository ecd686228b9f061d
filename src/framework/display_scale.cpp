#include "framework/display_scale.h"

namespace {

constexpr UINT kBaseDpi = 96;

using GetDpiForWindowCall = UINT(WINAPI*)(HWND);

// Looked up once: older Windows lacks the call, and the program still runs there.
GetDpiForWindowCall GetDpiForWindowIfAny() {
    static const auto call = [] {
        HMODULE user32 = GetModuleHandleA("user32.dll");
        FARPROC found = user32 != nullptr ? GetProcAddress(user32, "GetDpiForWindow") : nullptr;
        // Through void (*)(): FARPROC names no signature of its own.
        return reinterpret_cast<GetDpiForWindowCall>(reinterpret_cast<void (*)()>(found));
    }();
    return call;
}

}  // namespace

UINT WindowDpi(HWND window) {
    if (const auto call = GetDpiForWindowIfAny()) {
        if (const UINT dpi = call(window); dpi != 0) {
            return dpi;
        }
    }
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen != nullptr) {
        ReleaseDC(nullptr, screen);
    }
    return dpi > 0 ? static_cast<UINT>(dpi) : kBaseDpi;
}

int ScaleForDpi(int pixelsAt96, UINT dpi) {
    return MulDiv(pixelsAt96, static_cast<int>(dpi), static_cast<int>(kBaseDpi));
}
