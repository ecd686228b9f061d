// The toolbar with its images and tooltips, and the status bar, at the
// window's display scale.
#include <array>
#include <cstdlib>

#include "framework/control_bar_layout.h"
#include "framework/display_scale.h"
#include "resource.h"
#include "ui/relay_dialog.h"

namespace {

// Sizes at 100 % (96 dots per inch); each is scaled to the window's.
constexpr int kButtonPadding = 7;
constexpr int kStatusBarHeight = 20;
constexpr int kStatusPaneWidth = 200;
constexpr int kStatusStretchPaneWidth = 90;

// The toolbar pictures, drawn at each of these sizes: Start, Stop, Help.
struct ToolbarPictures {
    int size;
    std::array<UINT, 3> bitmaps;
};
constexpr std::array<ToolbarPictures, 4> kToolbarPictures = {{
    {30, {IDB_START, IDB_STOP, IDB_HELP}},
    {38, {IDB_START_38, IDB_STOP_38, IDB_HELP_38}},
    {45, {IDB_START_45, IDB_STOP_45, IDB_HELP_45}},
    {60, {IDB_START_60, IDB_STOP_60, IDB_HELP_60}},
}};

// The set drawn nearest the size the scale asks for.
const ToolbarPictures& PicturesFor(UINT dpi) {
    const int wanted = ScaleForDpi(kToolbarPictures[0].size, dpi);
    const ToolbarPictures* best = &kToolbarPictures[0];
    for (const ToolbarPictures& pictures : kToolbarPictures) {
        if (std::abs(pictures.size - wanted) < std::abs(best->size - wanted)) {
            best = &pictures;
        }
    }
    return *best;
}

int Width(const RECT& rect) {
    return rect.right - rect.left;
}
int Height(const RECT& rect) {
    return rect.bottom - rect.top;
}

// Moves every child window, in z-order, by (dx, dy) without repainting.
void MoveChildren(HWND parent, int dx, int dy) {
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        RECT rect{};
        GetWindowRect(child, &rect);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
        SetWindowPos(child, nullptr, rect.left + dx, rect.top + dy, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    }
}

}  // namespace

void CRelayDlg::CreateToolBar() {
    HWND window = GetSafeHwnd();
    if (!m_toolBar.Create(window, ID_TOOLBAR_BAR) ||
        !m_toolBar.LoadToolBar(Instance(), IDR_TOOLBAR)) {
        // Initialisation still runs to its end; the modal run then ends at once.
        EndDialog(IDCANCEL);
    }
    // The pictures for the window's scale first: they decide the toolbar's height.
    LoadToolBarImages(WindowDpi(window));

    // Make room for the toolbar: the controls move down by its height and the
    // window grows by as much, keeping its top-left corner.
    RECT before{};
    GetClientRect(window, &before);
    const RECT after =
        RepositionBars(window, ID_TOOLBAR_BAR, ID_CONTROL_BAR_LAST, BarLayoutMode::Query);
    MoveChildren(window, after.left - before.left, after.top - before.top);
    RECT frame{};
    GetWindowRect(window, &frame);
    frame.right += Width(before) - Width(after);
    frame.bottom += Height(before) - Height(after);
    MoveWindow(window, frame.left, frame.top, Width(frame), Height(frame), FALSE);
    RepositionBars(window, ID_TOOLBAR_BAR, ID_CONTROL_BAR_LAST, BarLayoutMode::Place);
    CreateToolTips();
}

void CRelayDlg::LoadToolBarImages(UINT dpi) {
    const ToolbarPictures& pictures = PicturesFor(dpi);
    CImageList images;
    images.Create(pictures.size, pictures.size, ILC_COLOR24, 3, 3);
    // Indices 0, 1, 2: Start, Stop, Help.
    for (UINT bitmap : pictures.bitmaps) {
        images.AddBitmapResource(Instance(), bitmap);
    }
    m_toolBar.SetImageList(images.GetSafeHandle());
    m_toolBar.SetButtonImageSize(pictures.size, ScaleForDpi(kButtonPadding, dpi));
    m_toolBarImages.Swap(images);  // the old list, if any, goes with `images`
}

void CRelayDlg::CreateToolTips() {
    m_toolTips.Create(GetSafeHwnd());
    for (int i = 0; i < m_toolBar.ButtonCount(); ++i) {
        TBBUTTON button{};
        if (!m_toolBar.GetButton(i, button) || button.fsStyle != BTNS_BUTTON) {
            continue;  // the separator has no tooltip
        }
        // The tooltip text is the string resource with the command's id.
        m_toolTips.AddTool(m_toolBar.GetSafeHwnd(), static_cast<UINT>(button.idCommand),
                           m_toolBar.GetItemRect(i), Instance(),
                           static_cast<UINT>(button.idCommand));
    }
    m_toolBar.SetToolTips(m_toolTips.GetSafeHwnd());
}

void CRelayDlg::CreateStatusBar() {
    HWND window = GetSafeHwnd();
    const UINT dpi = WindowDpi(window);
    const int height = ScaleForDpi(kStatusBarHeight, dpi);
    RECT frame{};
    GetWindowRect(window, &frame);
    MoveWindow(window, frame.left, frame.top, Width(frame), Height(frame) + height, FALSE);
    m_statusBar.Create(window, ID_STATUS_BAR);
    PlaceStatusBar(dpi);
    SetStatusText("Ready");
}

// Along the bottom of the client area, its panes as wide as the scale asks.
void CRelayDlg::PlaceStatusBar(UINT dpi) {
    HWND window = GetSafeHwnd();
    const int height = ScaleForDpi(kStatusBarHeight, dpi);
    RECT client{};
    GetClientRect(window, &client);
    m_statusBar.MoveTo(RECT{0, client.bottom - height, Width(client), client.bottom});
    m_statusBar.SetPaneWidths(
        {ScaleForDpi(kStatusPaneWidth, dpi), ScaleForDpi(kStatusStretchPaneWidth, dpi)});
}

// The window moved to a monitor of another scale (or the user changed it):
// Windows has scaled the dialog and its controls and suggests the new frame;
// the bars are laid out again, their pictures drawn for the new scale.
MessageReply CRelayDlg::OnDpiChanged(const DialogMessage& msg) {
    // The new scale comes with the message: the window's own may not be
    // updated yet while the message is handled.
    const UINT dpi = LOWORD(msg.wParam);
    const auto* suggested = reinterpret_cast<const RECT*>(msg.lParam);
    if (suggested != nullptr) {
        SetWindowPos(GetSafeHwnd(), nullptr, suggested->left, suggested->top, Width(*suggested),
                     Height(*suggested), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    LoadToolBarImages(dpi);
    RepositionBars(GetSafeHwnd(), ID_TOOLBAR_BAR, ID_CONTROL_BAR_LAST, BarLayoutMode::Place);
    PlaceStatusBar(dpi);
    return MessageReply::Handled();
}
