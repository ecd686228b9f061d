// The scale a window is drawn at. Sizes in this program are written for 96
// dots per inch (100 %) and scaled from there.
#pragma once

#include <windows.h>

// The window's dots per inch: its monitor's where Windows keeps one per
// monitor (10, version 1607 on), else the system's.
UINT WindowDpi(HWND window);

// A length given at 96 dots per inch, at `dpi`.
int ScaleForDpi(int pixelsAt96, UINT dpi);
