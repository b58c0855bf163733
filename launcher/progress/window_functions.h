// The USER32 and GDI32 functions that the progress window uses. The image imports neither: they
// are loaded by their full paths in the system folder, by the window's thread, only when a window
// is to be shown, so a start that shows none never loads them for it.
#pragma once

#include "runtime/win32.h"

struct window_functions {
  decltype(&::AdjustWindowRectEx) AdjustWindowRectEx;
  decltype(&::AllowSetForegroundWindow) AllowSetForegroundWindow;
  decltype(&::BeginPaint) BeginPaint;
  decltype(&::DefWindowProcW) DefWindowProcW;
  decltype(&::DestroyIcon) DestroyIcon;
  decltype(&::DestroyWindow) DestroyWindow;
  decltype(&::DispatchMessageW) DispatchMessageW;
  decltype(&::DrawIconEx) DrawIconEx;
  decltype(&::DrawTextW) DrawTextW;
  decltype(&::EndPaint) EndPaint;
  decltype(&::EnumWindows) EnumWindows;
  decltype(&::FillRect) FillRect;
  decltype(&::GetClientRect) GetClientRect;
  decltype(&::GetCursorPos) GetCursorPos;
  decltype(&::GetDC) GetDC;
  decltype(&::GetMessageW) GetMessageW;
  decltype(&::GetMonitorInfoW) GetMonitorInfoW;
  decltype(&::GetSysColor) GetSysColor;
  decltype(&::GetSystemMetrics) GetSystemMetrics;
  decltype(&::GetWindowThreadProcessId) GetWindowThreadProcessId;
  decltype(&::InvalidateRect) InvalidateRect;
  decltype(&::IsWindowVisible) IsWindowVisible;
  decltype(&::LoadCursorW) LoadCursorW;
  decltype(&::LoadImageW) LoadImageW;
  decltype(&::MonitorFromPoint) MonitorFromPoint;
  decltype(&::PostMessageW) PostMessageW;
  decltype(&::PostQuitMessage) PostQuitMessage;
  decltype(&::RegisterClassExW) RegisterClassExW;
  decltype(&::ReleaseDC) ReleaseDC;
  decltype(&::SendMessageW) SendMessageW;
  decltype(&::SetTimer) SetTimer;
  decltype(&::SetWindowPos) SetWindowPos;
  decltype(&::ShowWindow) ShowWindow;
  decltype(&::SystemParametersInfoW) SystemParametersInfoW;
  decltype(&::TranslateMessage) TranslateMessage;
  decltype(&::WaitForInputIdle) WaitForInputIdle;
  decltype(&::CreateWindowExW) CreateWindowExW;
  // GDI32.
  decltype(&::BitBlt) BitBlt;
  decltype(&::CreateCompatibleBitmap) CreateCompatibleBitmap;
  decltype(&::CreateCompatibleDC) CreateCompatibleDC;
  decltype(&::CreateFontIndirectW) CreateFontIndirectW;
  decltype(&::CreateSolidBrush) CreateSolidBrush;
  decltype(&::DeleteDC) DeleteDC;
  decltype(&::DeleteObject) DeleteObject;
  decltype(&::GetDeviceCaps) GetDeviceCaps;
  decltype(&::GetTextMetricsW) GetTextMetricsW;
  decltype(&::SelectObject) SelectObject;
  decltype(&::SetBkMode) SetBkMode;
  decltype(&::SetBrushOrgEx) SetBrushOrgEx;
  decltype(&::SetStretchBltMode) SetStretchBltMode;
  decltype(&::SetTextColor) SetTextColor;
  decltype(&::StretchDIBits) StretchDIBits;
  // Newer systems only (null elsewhere): a window's own DPI (Windows 10 1607 and later), and
  // the whole process made DPI aware (Vista and later).
  HANDLE(WINAPI *SetThreadDpiAwarenessContext)(HANDLE context);
  UINT(WINAPI *GetDpiForWindow)(HWND window);
  BOOL(WINAPI *AdjustWindowRectExForDpi)
  (RECT *rect, DWORD style, BOOL menu, DWORD ex_style, UINT dpi);
  BOOL(WINAPI *SystemParametersInfoForDpi)
  (UINT action, UINT parameter, void *value, UINT flags, UINT dpi);
  BOOL(WINAPI *SetProcessDPIAware)(void);
};

// Filled by load_window_functions; read only by the thread that loaded it, and by others once it
// has said so.
extern window_functions ui;

// Loads USER32 and GDI32 and fills `ui`; false when one of them or any function that every
// system has is missing.
bool load_window_functions(void);
