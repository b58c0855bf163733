/*
 * Resolves the window's USER32 and GDI32 functions by name at run time and keeps their addresses
 * in one shared table, `ui`. A call to load_window_functions loads both libraries, then runs the
 * GDI32 lookups and, if those succeed, the USER32 ones. Each lookup goes through one template that
 * stores the address and reports whether it was found. The table can be partly filled after a
 * failure, so its required entries may be called only once the load has returned true.
 */
#include "launcher/progress/window_functions.h"

#include "paths/system_functions.h"

// Static storage starts zeroed, so every pointer here is null until a lookup fills it.
window_functions ui;

// The casts go through void * because the compiler warns about casts between unrelated
// function types.
template <typename function> static bool find(HMODULE module, const char *name, function *slot) {
  *slot = reinterpret_cast<function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
  // The slot is written even when the name is missing, so null marks an absent function.
  return *slot != nullptr;
}

static bool find_user32_functions(HMODULE user32) {
  // These five results are dropped on purpose: a missing one leaves its slot null and does not
  // fail the load. Code that calls one of them has to test its pointer first, even after a
  // successful load.
  find(user32, "SetThreadDpiAwarenessContext", &ui.SetThreadDpiAwarenessContext);
  find(user32, "GetDpiForWindow", &ui.GetDpiForWindow);
  find(user32, "AdjustWindowRectExForDpi", &ui.AdjustWindowRectExForDpi);
  find(user32, "SystemParametersInfoForDpi", &ui.SystemParametersInfoForDpi);
  find(user32, "SetProcessDPIAware", &ui.SetProcessDPIAware);
  // The chain stops at the first missing name: without BeginPaint, for example, the two slots
  // before it are filled and DefWindowProcW and those after it are never looked up. A function
  // called without a null test belongs in this chain.
  return find(user32, "AdjustWindowRectEx", &ui.AdjustWindowRectEx) &&
         find(user32, "AllowSetForegroundWindow", &ui.AllowSetForegroundWindow) &&
         find(user32, "BeginPaint", &ui.BeginPaint) &&
         find(user32, "DefWindowProcW", &ui.DefWindowProcW) &&
         find(user32, "DestroyIcon", &ui.DestroyIcon) &&
         find(user32, "DestroyWindow", &ui.DestroyWindow) &&
         find(user32, "DispatchMessageW", &ui.DispatchMessageW) &&
         find(user32, "DrawIconEx", &ui.DrawIconEx) && find(user32, "DrawTextW", &ui.DrawTextW) &&
         find(user32, "EndPaint", &ui.EndPaint) && find(user32, "EnumWindows", &ui.EnumWindows) &&
         find(user32, "FillRect", &ui.FillRect) &&
         find(user32, "GetClientRect", &ui.GetClientRect) &&
         find(user32, "GetCursorPos", &ui.GetCursorPos) && find(user32, "GetDC", &ui.GetDC) &&
         find(user32, "GetMessageW", &ui.GetMessageW) &&
         find(user32, "GetMonitorInfoW", &ui.GetMonitorInfoW) &&
         find(user32, "GetSysColor", &ui.GetSysColor) &&
         find(user32, "GetSystemMetrics", &ui.GetSystemMetrics) &&
         find(user32, "GetWindowThreadProcessId", &ui.GetWindowThreadProcessId) &&
         find(user32, "InvalidateRect", &ui.InvalidateRect) &&
         find(user32, "IsWindowVisible", &ui.IsWindowVisible) &&
         find(user32, "LoadCursorW", &ui.LoadCursorW) &&
         find(user32, "LoadImageW", &ui.LoadImageW) &&
         find(user32, "MonitorFromPoint", &ui.MonitorFromPoint) &&
         find(user32, "PostMessageW", &ui.PostMessageW) &&
         find(user32, "PostQuitMessage", &ui.PostQuitMessage) &&
         find(user32, "RegisterClassExW", &ui.RegisterClassExW) &&
         find(user32, "ReleaseDC", &ui.ReleaseDC) &&
         find(user32, "SendMessageW", &ui.SendMessageW) && find(user32, "SetTimer", &ui.SetTimer) &&
         find(user32, "SetWindowPos", &ui.SetWindowPos) &&
         find(user32, "ShowWindow", &ui.ShowWindow) &&
         find(user32, "SystemParametersInfoW", &ui.SystemParametersInfoW) &&
         find(user32, "TranslateMessage", &ui.TranslateMessage) &&
         find(user32, "WaitForInputIdle", &ui.WaitForInputIdle) &&
         find(user32, "CreateWindowExW", &ui.CreateWindowExW);
}

static bool find_gdi32_functions(HMODULE gdi32) {
  return find(gdi32, "BitBlt", &ui.BitBlt) &&
         find(gdi32, "CreateCompatibleBitmap", &ui.CreateCompatibleBitmap) &&
         find(gdi32, "CreateCompatibleDC", &ui.CreateCompatibleDC) &&
         find(gdi32, "CreateFontIndirectW", &ui.CreateFontIndirectW) &&
         find(gdi32, "CreateSolidBrush", &ui.CreateSolidBrush) &&
         find(gdi32, "DeleteDC", &ui.DeleteDC) && find(gdi32, "DeleteObject", &ui.DeleteObject) &&
         find(gdi32, "GetDeviceCaps", &ui.GetDeviceCaps) &&
         find(gdi32, "GetTextMetricsW", &ui.GetTextMetricsW) &&
         find(gdi32, "SelectObject", &ui.SelectObject) && find(gdi32, "SetBkMode", &ui.SetBkMode) &&
         find(gdi32, "SetBrushOrgEx", &ui.SetBrushOrgEx) &&
         find(gdi32, "SetStretchBltMode", &ui.SetStretchBltMode) &&
         find(gdi32, "SetTextColor", &ui.SetTextColor) &&
         find(gdi32, "StretchDIBits", &ui.StretchDIBits);
}

// GDI32 first: USER32 needs it, and takes the copy already loaded.
bool load_window_functions(void) {
  HMODULE gdi32 = load_system_library(L"gdi32.dll");
  HMODULE user32 = gdi32 != nullptr ? load_system_library(L"user32.dll") : nullptr;
  // A non-null user32 implies a non-null gdi32, because the line above tries USER32 only after
  // GDI32 has loaded. Neither module is freed here, even on failure, since the stored addresses
  // are valid only while their library stays loaded.
  return user32 != nullptr && find_gdi32_functions(gdi32) && find_user32_functions(user32);
}
