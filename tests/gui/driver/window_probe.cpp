/*
 * Reads and drives the program's dialog from the test process through window messages. Messages
 * whose pointer must be valid inside the program get a buffer allocated in the target process with
 * VirtualAllocEx, filled or read with Write/ReadProcessMemory, and freed afterwards. Every send
 * goes through SendWithin, so a hung or missing window yields 0 within five seconds instead of
 * blocking the test. The toolbar and status bar are found by their fixed control ids under the
 * dialog.
 */
#include "window_probe.h"

#include <commctrl.h>

#include <cstddef>
#include <vector>

namespace vorlane::gui {
namespace {

constexpr UINT kSendLimitMs = 5000;
constexpr int kToolbarId = 59392;
constexpr int kStatusBarId = 59393;

}  // namespace

LRESULT SendWithin(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    // SMTO_ABORTIFHUNG returns early for a window the system considers hung; on timeout or failure
    // result stays 0, so IsChecked reads false and WindowText reads empty.
    SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kSendLimitMs, &result);
    return static_cast<LRESULT>(result);
}

std::string ClassName(HWND window) {
    char name[256] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

std::string WindowText(HWND window) {
    // A placeholder instead of an empty string keeps a missing window visible in failure messages.
    if (window == nullptr) {
        return "<no window>";
    }
    // The buffer is one longer than the length to leave room for the terminating NUL that
    // WM_GETTEXT writes; the string then takes exactly the characters copied.
    const auto length = SendWithin(window, WM_GETTEXTLENGTH, 0, 0);
    std::vector<char> text(static_cast<size_t>(length) + 1);
    const auto copied =
        SendWithin(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    return std::string(text.data(), static_cast<size_t>(copied));
}

std::string ControlText(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control ? WindowText(control) : "<no control " + std::to_string(id) + ">";
}

bool IsChecked(HWND dialog, int id) {
    // Only BST_CHECKED counts; an indeterminate or missing control reads as unchecked.
    return SendWithin(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void SetControlText(HWND dialog, int id, const std::string& text) {
    SendWithin(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void SetCheck(HWND dialog, int id, bool ticked) {
    SendWithin(GetDlgItem(dialog, id), BM_SETCHECK, ticked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void Click(HWND dialog, int id) {
    // BM_CLICK runs the button's own click handling, unlike SetCheck, which only changes the shown
    // state.
    SendWithin(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

LRESULT SendCommand(HWND window, int id) {
    return SendWithin(window, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

void PostCommand(HWND window, int id) {
    // Posting returns at once, which matters when the command opens a modal message box: a send
    // would wait until the box closed or the limit ran out.
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

bool ToolbarButtonEnabled(HWND dialog, int command) {
    return SendWithin(GetDlgItem(dialog, kToolbarId), TB_ISBUTTONENABLED, command, 0) != 0;
}

std::string StatusText(HWND dialog) {
    return ControlText(dialog, kStatusBarId);
}

HWND Toolbar(HWND dialog) {
    return GetDlgItem(dialog, kToolbarId);
}

HWND StatusBar(HWND dialog) {
    return GetDlgItem(dialog, kStatusBarId);
}

RECT RectInParent(HWND child) {
    RECT rect{};
    GetWindowRect(child, &rect);
    // Converts the two corners from screen coordinates to the parent's client coordinates.
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

namespace {

HWND ToolTipsOf(HWND dialog) {
    // The toolbar answers with the handle as an integer.
    const LRESULT tips = SendWithin(Toolbar(dialog), TB_GETTOOLTIPS, 0, 0);
    return reinterpret_cast<HWND>(tips);  // NOLINT(performance-no-int-to-ptr)
}

// A tool's record followed by room for its text, as laid out in the program.
struct RemoteToolText {
    // Keeping the record and its text in one block lets lpszText point into the same remote
    // allocation.
    TOOLINFOA info;
    char text[256];
};

}  // namespace

int ToolTipCount(HWND dialog) {
    HWND tips = ToolTipsOf(dialog);
    return tips ? static_cast<int>(SendWithin(tips, TTM_GETTOOLCOUNT, 0, 0)) : 0;
}

std::string ToolTipText(HANDLE process, HWND dialog, int command) {
    HWND tips = ToolTipsOf(dialog);
    void* remote = tips ? VirtualAllocEx(process, nullptr, sizeof(RemoteToolText),
                                         MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)
                        : nullptr;
    if (remote == nullptr) {
        return {};
    }
    // lpszText must hold the text field's address inside the program, found with offsetof, since
    // the tooltip control writes there.
    char* remoteText = static_cast<char*>(remote) + offsetof(RemoteToolText, text);
    RemoteToolText local{};
    local.info.cbSize = sizeof local.info;
    local.info.hwnd = Toolbar(dialog);
    // Toolbar tips are keyed by the toolbar window and the button's command id.
    local.info.uId = static_cast<UINT_PTR>(command);
    local.info.lpszText = remoteText;
    std::string text;
    if (WriteProcessMemory(process, remote, &local, sizeof local, nullptr)) {
        SendWithin(tips, TTM_GETTEXTA, sizeof local.text, reinterpret_cast<LPARAM>(remote));
        char read[sizeof local.text] = {};
        // Reading one byte short of the buffer leaves its last byte zero, so the copy always ends
        // in a NUL.
        if (ReadProcessMemory(process, remoteText, read, sizeof read - 1, nullptr)) {
            text = read;
        }
    }
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    return text;
}

std::string StatusPaneText(HANDLE process, HWND dialog, int pane) {
    constexpr std::size_t kSize = 256;
    HWND bar = StatusBar(dialog);
    // LOWORD keeps the length and drops the type flags SB_GETTEXTLENGTH packs above it; a missing
    // bar or text of 256 bytes or more gives an empty string.
    const auto length =
        static_cast<std::size_t>(LOWORD(SendWithin(bar, SB_GETTEXTLENGTHA, pane, 0)));
    void* remote = bar && length < kSize ? VirtualAllocEx(process, nullptr, kSize,
                                                          MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)
                                         : nullptr;
    if (remote == nullptr) {
        return {};
    }
    std::string text;
    SendWithin(bar, SB_GETTEXTA, pane, reinterpret_cast<LPARAM>(remote));
    char read[kSize] = {};
    // Exactly length bytes are read, with no NUL needed; a pane showing "Sealed link" reads 11
    // bytes.
    if (ReadProcessMemory(process, remote, read, length, nullptr)) {
        text.assign(read, length);
    }
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    return text;
}

// The receiver dereferences lParam in its own memory, so the rectangle is copied there first; 0
// comes back when the allocation fails.
LRESULT SendWithRect(HANDLE process, HWND window, UINT message, WPARAM wParam, const RECT& rect) {
    void* remote =
        VirtualAllocEx(process, nullptr, sizeof rect, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (remote == nullptr) {
        return 0;
    }
    LRESULT result = 0;
    if (WriteProcessMemory(process, remote, &rect, sizeof rect, nullptr)) {
        result = SendWithin(window, message, wParam, reinterpret_cast<LPARAM>(remote));
    }
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    return result;
}

std::string MessageBoxText(HWND box) {
    return ControlText(box, kMessageTextId);
}

void DismissMessageBox(HWND box) {
    // Posted as a click notification from the OK button, with its handle, then waits until the box
    // window is destroyed.
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
    WaitUntil([&] { return !IsWindow(box); });
}

std::string WaitForControlText(HWND dialog, int id, const std::string& expected,
                               milliseconds limit) {
    std::string seen;
    // seen keeps the last text read, so after a timeout the caller can report what was actually
    // shown.
    WaitUntil([&] { return (seen = ControlText(dialog, id)) == expected; }, limit);
    return seen;
}

std::string WaitForStatusText(HWND dialog, const std::string& expected, milliseconds limit) {
    return WaitForControlText(dialog, kStatusBarId, expected, limit);
}

}  // namespace vorlane::gui
