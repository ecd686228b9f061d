// The window laid out at the display scale its Wine prefix was given
// (display_scale_under_wine.py runs it at 96, 144 and 192 dots per inch):
// every control inside the client area and none on another, no caption
// wider than its control, and the toolbar and the status bar grown with the
// scale. Out of process, as a user's screen reader would see it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_session.h"

namespace vorlane::gui {
namespace {

struct Control {
    HWND window;
    int id;
    std::string className;
    LONG style;
    RECT rect;  // in the dialog's client coordinates
};

int ScaleDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

int Scaled(int pixelsAt96) {
    return MulDiv(pixelsAt96, ScaleDpi(), 96);
}

bool IsGroupBox(const Control& c) {
    return c.className == "Button" && (c.style & BS_TYPEMASK) == BS_GROUPBOX;
}

bool IsCheckBox(const Control& c) {
    const LONG type = c.style & BS_TYPEMASK;
    return c.className == "Button" && (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX);
}

std::vector<Control> VisibleChildren(HWND dialog) {
    std::vector<Control> children;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child)) {
            continue;
        }
        children.push_back({child, GetDlgCtrlID(child), ClassName(child),
                            GetWindowLongA(child, GWL_STYLE), RectInParent(child)});
    }
    return children;
}

bool Overlap(const RECT& a, const RECT& b) {
    RECT common{};
    return IntersectRect(&common, &a, &b) != FALSE;
}

bool Inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

std::string Describe(const Control& c) {
    return c.className + " " + std::to_string(c.id) + " \"" + WindowText(c.window) + "\"";
}

// The dialog's font as the dialog manager makes it from the template.
class DialogFont {
  public:
    DialogFont()
        : m_font(CreateFontW(-MulDiv(9, ScaleDpi(), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH, L"\x5B8B\x4F53")),
          m_dc(CreateCompatibleDC(nullptr)) {
        SelectObject(m_dc, m_font);
    }
    ~DialogFont() {
        DeleteDC(m_dc);
        DeleteObject(m_font);
    }
    DialogFont(const DialogFont&) = delete;
    DialogFont& operator=(const DialogFont&) = delete;

    int TextWidth(const std::string& text) const {
        SIZE size{};
        GetTextExtentPoint32A(m_dc, text.c_str(), static_cast<int>(text.size()), &size);
        return size.cx;
    }

  private:
    HFONT m_font;
    HDC m_dc;
};

class DisplayScale : public SharedLaunch<DisplayScale> {};

TEST_F(DisplayScale, TheScaleIsTheOneAskedFor) {
    const char* asked = std::getenv("VORLANE_TEST_DPI");
    if (asked == nullptr) {
        GTEST_SKIP() << "run through display_scale_under_wine.py";
    }
    EXPECT_EQ(std::stoi(asked), ScaleDpi());
}

TEST_F(DisplayScale, EveryControlLiesInsideTheClientAreaAndNoneOnAnother) {
    RECT client{};
    GetClientRect(Window(), &client);
    const std::vector<Control> children = VisibleChildren(Window());
    ASSERT_GT(children.size(), 20u);
    for (const Control& c : children) {
        EXPECT_TRUE(Inside(c.rect, client)) << Describe(c) << " reaches out of the window";
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        for (std::size_t j = i + 1; j < children.size(); ++j) {
            const Control& a = children[i];
            const Control& b = children[j];
            // A group box frames the controls inside it; bars and boxes must not meet.
            const bool framed = (IsGroupBox(a) && Inside(b.rect, a.rect)) ||
                                (IsGroupBox(b) && Inside(a.rect, b.rect));
            EXPECT_TRUE(framed || !Overlap(a.rect, b.rect))
                << Describe(a) << " lies on " << Describe(b);
        }
    }
}

TEST_F(DisplayScale, NoCaptionIsCutShort) {
    const DialogFont font;
    const int checkGlyph = GetSystemMetrics(SM_CXMENUCHECK) + Scaled(4);
    for (const Control& c : VisibleChildren(Window())) {
        const std::string text = WindowText(c.window);
        const int width = c.rect.right - c.rect.left;
        if (text.empty() || c.className == "Edit" || c.id == IDC_BYTES_UP ||
            c.id == IDC_BYTES_DOWN || c.id == IDC_SPEED_UP || c.id == IDC_SPEED_DOWN) {
            continue;  // values, not captions
        }
        int room = width;
        if (IsCheckBox(c)) {
            room -= checkGlyph;
        } else if (IsGroupBox(c)) {
            room -= Scaled(12);  // the frame's corners either side of its caption
        } else if (c.className != "Static") {
            continue;
        }
        EXPECT_LE(font.TextWidth(text), room) << Describe(c) << " is cut short";
    }
}

TEST_F(DisplayScale, TheBarsGrowWithTheScale) {
    const RECT toolbar = RectInParent(Toolbar(Window()));
    const RECT status = RectInParent(StatusBar(Window()));
    // Pictures drawn for 100 % are 30 pixels with 7 around them; the set
    // nearest the scale is at most a few pixels off it.
    EXPECT_GE(toolbar.bottom - toolbar.top, Scaled(37) - Scaled(4));
    EXPECT_GE(status.bottom - status.top, Scaled(20) - 1);
    RECT client{};
    GetClientRect(Window(), &client);
    EXPECT_EQ(client.bottom, status.bottom) << "the status bar is not at the bottom";
}

// The window moved to a monitor of twice the scale, and back: the bars are
// laid out again for each (Windows scales the dialog's own controls). Last:
// it leaves the window as it found it.
TEST_F(DisplayScale, AChangeOfScaleLaysTheBarsOutAgain) {
    constexpr UINT kDpiChanged = 0x02E0;
    const UINT dpi = static_cast<UINT>(ScaleDpi());
    if (2 * dpi > 192) {
        GTEST_SKIP() << "the toolbar's pictures are drawn up to 200 %";
    }
    RECT frame{};
    GetWindowRect(Window(), &frame);
    RECT doubled = frame;
    doubled.right = frame.left + 2 * (frame.right - frame.left);
    doubled.bottom = frame.top + 2 * (frame.bottom - frame.top);
    const HANDLE process = Launch().Process().Handle();

    SendWithRect(process, Window(), kDpiChanged, MAKEWPARAM(2 * dpi, 2 * dpi), doubled);
    RECT toolbar = RectInParent(Toolbar(Window()));
    RECT status = RectInParent(StatusBar(Window()));
    EXPECT_GE(toolbar.bottom - toolbar.top, MulDiv(37 - 4, 2 * dpi, 96));
    EXPECT_GE(status.bottom - status.top, MulDiv(20, 2 * dpi, 96) - 1);
    RECT client{};
    GetClientRect(Window(), &client);
    EXPECT_EQ(client.bottom, status.bottom) << "the status bar is not at the bottom";

    SendWithRect(process, Window(), kDpiChanged, MAKEWPARAM(dpi, dpi), frame);
    toolbar = RectInParent(Toolbar(Window()));
    status = RectInParent(StatusBar(Window()));
    EXPECT_LE(toolbar.bottom - toolbar.top, Scaled(37 + 8));
    EXPECT_LE(status.bottom - status.top, Scaled(20) + 1);
}

}  // namespace
}  // namespace vorlane::gui
