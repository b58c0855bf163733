// The window's thread owns the window and everything drawn in it; the extraction's thread only
// sets the flags below and, at the end, waits for the thread. The window polls: every tick it
// reads how far the files are written, and once the application's process is handed over,
// whether that process can show itself. Every size is given for 96 DPI and scaled to the window's DPI,
// which the window follows when it moves to another monitor.
#include "launcher/progress/progress_window.h"

#include "launcher/cleanup/cleanup.h"
#include "launcher/package/splash_image.h"
#include "launcher/progress/window_functions.h"
#include "paths/package_identity.h"
#include "paths/system_functions.h"
#include "payload/extraction_progress.h"

enum : unsigned {
  tick_milliseconds = 50,
  // How long the window waits for the application to show itself once its process is started:
  // one that never shows a window (or is never idle for input) is given 5 s, by the clock: a
  // loaded machine delivers fewer ticks than it should.
  handover_milliseconds = 5000,
  window_stack_bytes = 1048576,
  // How long the end of the process waits for a window thread that does not end.
  close_wait_milliseconds = 2000,
  // As for the writers (payload/entry_writers.cpp): the host side of a thread that has just
  // ended may still be at work under Wine.
  ended_thread_grace_milliseconds = 20,
  wake_message = WM_APP,
  // WM_DPICHANGED, which the headers give only to programs for Windows 7 and later.
  dpi_changed_message = 0x02E0,
  base_dpi = 96,
};

// Layout at 96 DPI.
enum : int {
  margin = 16,
  icon_side = 32,
  icon_gap = 14,
  plain_client_width = 400,
  line_gap = 4,
  bar_gap = 12,
  bar_height = 12,
  splash_bar_height = 5,
};

// DPI_AWARENESS_CONTEXT values, newest first: per monitor (version 2, then 1), then the system's.
static const LONG_PTR awareness_contexts[] = {-4, -3, -2};

static const wchar_t window_class_name[] = L"PeltraOnefileProgress";
static const wchar_t unpacking_text[] = L"Unpacking files\u2026";
static const wchar_t starting_text[] = L"Starting\u2026";

// Shared with the extraction's thread.
static HANDLE window_thread;
static HWND volatile window;
static volatile bool functions_ready;
static volatile bool unpacking_over;
static volatile bool closing;
static volatile bool handed_over;
static HANDLE watched_process;
static DWORD watched_process_id;
static uint64_t total_bytes;
static bool splash_wanted;
static bool process_awareness_allowed;

// The window's thread only.
static splash_image splash;
static bool showing_splash;
static UINT dpi = base_dpi;
static HFONT title_font, text_font;
static HICON icon;
static int icon_size;
static RECT icon_box, title_box, text_box, bar_box;
static SIZE client_size;
static int drawn_fill = -1;
static bool drawn_over;
static bool watching_handover;
static ULONGLONG handover_started;

static int scaled(int value) {
  return (value * static_cast<int>(dpi) + base_dpi / 2) / base_dpi;
}

static UINT screen_dpi(void) {
  HDC screen = ui.GetDC(nullptr);
  int found = screen != nullptr ? ui.GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr)
    ui.ReleaseDC(nullptr, screen);
  return found > 0 ? static_cast<UINT>(found) : base_dpi;
}

static UINT window_dpi(HWND of) {
  UINT found = ui.GetDpiForWindow != nullptr ? ui.GetDpiForWindow(of) : 0;
  return found != 0 ? found : screen_dpi();
}

// This thread only, where the system can; otherwise the whole process, when it is the parent's
// own (the system then scales nothing that the application might show).
static void become_dpi_aware(void) {
  if (ui.SetThreadDpiAwarenessContext != nullptr)
    for (LONG_PTR context : awareness_contexts)
      if (ui.SetThreadDpiAwarenessContext(reinterpret_cast<HANDLE>(context)) != nullptr)
        return;
  if (process_awareness_allowed && ui.SetProcessDPIAware != nullptr)
    ui.SetProcessDPIAware();
}

// The system's message font at the window's DPI.
static bool message_font(LOGFONTW *font) {
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  if (ui.SystemParametersInfoForDpi != nullptr &&
      ui.SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
    *font = metrics.lfMessageFont;
    return true;
  }
  if (!ui.SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
    return false;
  *font = metrics.lfMessageFont;
  UINT system = screen_dpi();
  font->lfHeight = (font->lfHeight * static_cast<LONG>(dpi)) / static_cast<LONG>(system);
  return true;
}

static void release_drawing_objects(void) {
  if (title_font != nullptr)
    ui.DeleteObject(title_font);
  if (text_font != nullptr)
    ui.DeleteObject(text_font);
  if (icon != nullptr)
    ui.DestroyIcon(icon);
  title_font = text_font = nullptr;
  icon = nullptr;
}

static int text_height(HFONT font) {
  HDC screen = ui.GetDC(nullptr);
  TEXTMETRICW metrics = {};
  HGDIOBJ old = ui.SelectObject(screen, font);
  bool measured = ui.GetTextMetricsW(screen, &metrics);
  ui.SelectObject(screen, old);
  ui.ReleaseDC(nullptr, screen);
  return measured ? metrics.tmHeight : scaled(16);
}

static RECT box(int left, int top, int width, int height) {
  RECT area = {left, top, left + width, top + height};
  return area;
}

static void lay_out_plain(void) {
  LOGFONTW font = {};
  if (message_font(&font)) {
    text_font = ui.CreateFontIndirectW(&font);
    font.lfHeight = font.lfHeight * 4 / 3;
    font.lfWeight = FW_SEMIBOLD;
    title_font = ui.CreateFontIndirectW(&font);
  }
  icon_size = scaled(icon_side);
  icon = static_cast<HICON>(ui.LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                          IMAGE_ICON, icon_size, icon_size, LR_DEFAULTCOLOR));
  int left = scaled(margin) + icon_size + scaled(icon_gap);
  int width = scaled(plain_client_width) - left - scaled(margin);
  int title = title_font != nullptr ? text_height(title_font) : scaled(20);
  int text = text_font != nullptr ? text_height(text_font) : scaled(16);
  icon_box = box(scaled(margin), scaled(margin), icon_size, icon_size);
  title_box = box(left, scaled(margin) - scaled(2), width, title);
  text_box = box(left, title_box.bottom + scaled(line_gap), width, text);
  bar_box = box(left, text_box.bottom + scaled(bar_gap), width, scaled(bar_height));
  client_size.cx = scaled(plain_client_width);
  client_size.cy = bar_box.bottom + scaled(margin);
  if (client_size.cy < icon_box.bottom + scaled(margin))
    client_size.cy = icon_box.bottom + scaled(margin);
}

// The image at the window's DPI, but never more than three quarters of the work area.
static void lay_out_splash(const RECT &work) {
  long width = scaled(splash.width), height = scaled(splash.height);
  long most_width = (work.right - work.left) * 3 / 4,
       most_height = (work.bottom - work.top) * 3 / 4;
  if (width > most_width) {
    height = height * most_width / width;
    width = most_width;
  }
  if (height > most_height) {
    width = width * most_height / height;
    height = most_height;
  }
  client_size.cx = width > 0 ? width : 1;
  client_size.cy = height > 0 ? height : 1;
  bar_box =
      box(0, client_size.cy - scaled(splash_bar_height), client_size.cx, scaled(splash_bar_height));
}

static DWORD window_style(void) {
  return showing_splash ? WS_POPUP | WS_BORDER | WS_SYSMENU
                        : WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
}

static const DWORD window_ex_style = WS_EX_APPWINDOW;

static RECT work_area_under_cursor(void) {
  POINT cursor = {};
  ui.GetCursorPos(&cursor);
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  HMONITOR found = ui.MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY);
  if (found == nullptr || !ui.GetMonitorInfoW(found, &monitor)) {
    RECT fallback = {0, 0, 1024, 768};
    return fallback;
  }
  return monitor.rcWork;
}

static SIZE outer_size(void) {
  RECT outer = {0, 0, client_size.cx, client_size.cy};
  if (ui.AdjustWindowRectExForDpi != nullptr)
    ui.AdjustWindowRectExForDpi(&outer, window_style(), FALSE, window_ex_style, dpi);
  else
    ui.AdjustWindowRectEx(&outer, window_style(), FALSE, window_ex_style);
  SIZE size = {outer.right - outer.left, outer.bottom - outer.top};
  return size;
}

// Fonts, icon and sizes for the window's present DPI.
static void lay_out(const RECT &work) {
  release_drawing_objects();
  if (showing_splash)
    lay_out_splash(work);
  else
    lay_out_plain();
  drawn_fill = -1;
}

static void place_in_middle(const RECT &work) {
  SIZE size = outer_size();
  int left = work.left + (work.right - work.left - size.cx) / 2;
  int top = work.top + (work.bottom - work.top - size.cy) / 2;
  ui.SetWindowPos(window, nullptr, left, top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The width of the bar's filled part, in pixels of its inside.
static int fill_width(int inside) {
  if (unpacking_over)
    return inside;
  if (total_bytes == 0)
    return 0;
  uint64_t done = payload_bytes_written;
  if (done > total_bytes)
    done = total_bytes;
  return static_cast<int>(static_cast<uint64_t>(inside) * done / total_bytes);
}

static void fill(HDC dc, RECT area, int colour) {
  ui.FillRect(dc, &area, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(colour + 1)));
}

static void paint_bar(HDC dc) {
  if (total_bytes == 0 && !unpacking_over)
    return;
  RECT inside = bar_box;
  if (!showing_splash) {
    fill(dc, bar_box, COLOR_BTNSHADOW);
    int border = scaled(1);
    inside =
        box(bar_box.left + border, bar_box.top + border, bar_box.right - bar_box.left - 2 * border,
            bar_box.bottom - bar_box.top - 2 * border);
    fill(dc, inside, COLOR_BTNFACE);
  }
  drawn_fill = fill_width(inside.right - inside.left);
  RECT done = inside;
  done.right = inside.left + drawn_fill;
  if (drawn_fill > 0)
    fill(dc, done, COLOR_HIGHLIGHT);
}

static void draw_text(HDC dc, HFONT font, const wchar_t *text, RECT area, int colour) {
  if (font != nullptr)
    ui.SelectObject(dc, font);
  ui.SetTextColor(dc, ui.GetSysColor(colour));
  ui.DrawTextW(dc, text, -1, &area, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX | DT_LEFT);
}

static void paint_plain(HDC dc, const RECT &client) {
  fill(dc, client, COLOR_WINDOW);
  if (icon != nullptr)
    ui.DrawIconEx(dc, icon_box.left, icon_box.top, icon, icon_size, icon_size, 0, nullptr,
                  DI_NORMAL);
  ui.SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old = ui.SelectObject(dc, text_font != nullptr ? text_font : title_font);
  draw_text(dc, title_font, identity_product(), title_box, COLOR_WINDOWTEXT);
  draw_text(dc, text_font, unpacking_over ? starting_text : unpacking_text, text_box,
            COLOR_WINDOWTEXT);
  ui.SelectObject(dc, old);
}

static void paint_splash(HDC dc) {
  ui.SetStretchBltMode(dc, HALFTONE);
  ui.SetBrushOrgEx(dc, 0, 0, nullptr);
  ui.StretchDIBits(dc, 0, 0, client_size.cx, client_size.cy, 0, 0, splash.width, splash.height,
                   splash.pixels, splash.info, DIB_RGB_COLORS, SRCCOPY);
}

static void paint_into(HDC dc, const RECT &client) {
  if (showing_splash)
    paint_splash(dc);
  else
    paint_plain(dc, client);
  paint_bar(dc);
  drawn_over = unpacking_over;
}

// Drawn off screen first, so that the bar's moves do not flicker.
static void paint(void) {
  PAINTSTRUCT paint_info;
  HDC target = ui.BeginPaint(window, &paint_info);
  if (target == nullptr)
    return;
  RECT client = {};
  ui.GetClientRect(window, &client);
  HDC dc = ui.CreateCompatibleDC(target);
  HBITMAP image =
      dc != nullptr ? ui.CreateCompatibleBitmap(target, client.right, client.bottom) : nullptr;
  if (image == nullptr) {
    paint_into(target, client);
  } else {
    HGDIOBJ old = ui.SelectObject(dc, image);
    paint_into(dc, client);
    ui.BitBlt(target, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
    ui.SelectObject(dc, old);
    ui.DeleteObject(image);
  }
  if (dc != nullptr)
    ui.DeleteDC(dc);
  ui.EndPaint(window, &paint_info);
}

struct window_search {
  DWORD process_id;
  HWND own;
  bool found;
};

static BOOL CALLBACK look_at_window(HWND candidate, LPARAM context) {
  window_search *search = reinterpret_cast<window_search *>(context);
  DWORD owner = 0;
  ui.GetWindowThreadProcessId(candidate, &owner);
  if (owner == search->process_id && candidate != search->own && ui.IsWindowVisible(candidate)) {
    search->found = true;
    return FALSE;
  }
  return TRUE;
}

static bool shows_a_window(DWORD process_id) {
  window_search search = {process_id, window, false};
  ui.EnumWindows(look_at_window, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A process of its own has ended, is idle for input (its first message loop waits) or shows a
// window; this process, whose idle state this window's own loop would give, shows a window of
// another thread's.
static bool application_can_show_itself(void) {
  if (watched_process == nullptr)
    return shows_a_window(GetCurrentProcessId());
  if (WaitForSingleObject(watched_process, 0) == WAIT_OBJECT_0)
    return true;
  if (ui.WaitForInputIdle(watched_process, 0) == 0)
    return true;
  return watched_process_id != 0 && shows_a_window(watched_process_id);
}

static void tick(void) {
  if (closing) {
    ui.DestroyWindow(window);
    return;
  }
  if (handed_over) {
    if (!watching_handover) {
      watching_handover = true;
      handover_started = GetTickCount64();
      if (watched_process_id != 0)
        ui.AllowSetForegroundWindow(watched_process_id);
    }
    if (application_can_show_itself() ||
        GetTickCount64() - handover_started >= handover_milliseconds) {
      ui.DestroyWindow(window);
      return;
    }
  }
  RECT inside = bar_box;
  int border = showing_splash ? 0 : scaled(1);
  if (unpacking_over != drawn_over) {
    ui.InvalidateRect(window, nullptr, FALSE);
  } else if (fill_width(inside.right - inside.left - 2 * border) != drawn_fill) {
    ui.InvalidateRect(window, &bar_box, FALSE);
  }
}

static void follow_dpi(UINT new_dpi, const RECT *suggested) {
  dpi = new_dpi;
  lay_out(work_area_under_cursor());
  SIZE size = outer_size();
  ui.SetWindowPos(window, nullptr, suggested->left, suggested->top, size.cx, size.cy,
                  SWP_NOZORDER | SWP_NOACTIVATE);
  ui.InvalidateRect(window, nullptr, FALSE);
}

// Closed by the user: while the start unpacks, that ends it (without return); afterwards the
// application is on its way and only the window goes.
static void close_by_user(void) {
  ui.ShowWindow(window, SW_HIDE);
  cancel_unpacking(progress_cancelled_exit_code);
  ui.DestroyWindow(window);
}

static LRESULT CALLBACK window_procedure(HWND to, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
  case WM_PAINT:
    paint();
    return 0;
  case WM_ERASEBKGND:
    return 1;
  case WM_TIMER:
    tick();
    return 0;
  case wake_message:
    tick();
    return 0;
  case WM_CLOSE:
    close_by_user();
    return 0;
  case dpi_changed_message:
    follow_dpi(HIWORD(w), reinterpret_cast<const RECT *>(l));
    return 0;
  case WM_DESTROY:
    ui.PostQuitMessage(0);
    return 0;
  default:
    return ui.DefWindowProcW(to, message, w, l);
  }
}

static bool register_window_class(HINSTANCE instance) {
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = ui.LoadCursorW(nullptr, IDC_APPSTARTING);
  window_class.lpszClassName = window_class_name;
  window_class.hIcon = static_cast<HICON>(
      ui.LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, ui.GetSystemMetrics(SM_CXICON),
                    ui.GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  window_class.hIconSm = static_cast<HICON>(
      ui.LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, ui.GetSystemMetrics(SM_CXSMICON),
                    ui.GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  return ui.RegisterClassExW(&window_class) != 0;
}

// Made hidden in the middle of the work area under the cursor, then sized for its DPI there.
static bool create_window(void) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!register_window_class(instance))
    return false;
  RECT work = work_area_under_cursor();
  int middle_x = (work.left + work.right) / 2, middle_y = (work.top + work.bottom) / 2;
  window =
      ui.CreateWindowExW(window_ex_style, window_class_name, identity_product(), window_style(),
                         middle_x, middle_y, 1, 1, nullptr, nullptr, instance, nullptr);
  if (window == nullptr)
    return false;
  dpi = window_dpi(window);
  lay_out(work);
  place_in_middle(work);
  return true;
}

static void run_message_loop(void) {
  MSG message;
  while (ui.GetMessageW(&message, nullptr, 0, 0) > 0) {
    ui.TranslateMessage(&message);
    ui.DispatchMessageW(&message);
  }
}

static bool still_wanted(void) {
  return !unpacking_over && !closing;
}

static DWORD WINAPI run_window(void *) {
  if (!load_window_functions())
    return 0;
  functions_ready = true;
  become_dpi_aware();
  showing_splash = splash_wanted && find_splash_image(&splash);
  // A window that would come up only once the files are done is left out: it would flash. Its
  // making takes a while (under Wine the session's first window starts the desktop's process).
  if (!still_wanted() || !create_window() || !still_wanted()) {
    if (window != nullptr)
      ui.DestroyWindow(window);
    window = nullptr;
    release_drawing_objects();
    return 0;
  }
  ui.ShowWindow(window, SW_SHOWNORMAL);
  ui.SetTimer(window, 1, tick_milliseconds, nullptr);
  run_message_loop();
  window = nullptr;
  release_drawing_objects();
  return 0;
}

bool open_progress_window(uint64_t content_size, bool splash_image_wanted, bool process_is_ours) {
  total_bytes = content_size;
  splash_wanted = splash_image_wanted;
  process_awareness_allowed = process_is_ours;
  window_thread = CreateThread(nullptr, window_stack_bytes, run_window, nullptr,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  return window_thread != nullptr;
}

void mark_progress_window_starting(void) {
  unpacking_over = true;
}

void hand_progress_window_over(HANDLE process) {
  if (window_thread == nullptr || handed_over)
    return;
  if (process != nullptr) {
    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, process, self, &watched_process, 0, FALSE, DUPLICATE_SAME_ACCESS))
      return;
    typedef DWORD(WINAPI * process_id_query)(HANDLE process);
    process_id_query process_id = reinterpret_cast<process_id_query>(
        reinterpret_cast<void *>(find_kernel32_function("GetProcessId")));
    watched_process_id = process_id != nullptr ? process_id(watched_process) : 0;
  }
  handed_over = true;
}

void close_progress_window(void) {
  if (window_thread == nullptr)
    return;
  closing = true;
  HWND current = window;
  if (functions_ready && current != nullptr)
    ui.PostMessageW(current, wake_message, 0, 0);
  bool was_running = WaitForSingleObject(window_thread, 0) != WAIT_OBJECT_0;
  WaitForSingleObject(window_thread, close_wait_milliseconds);
  CloseHandle(window_thread);
  window_thread = nullptr;
  if (watched_process != nullptr)
    CloseHandle(watched_process);
  watched_process = nullptr;
  if (was_running)
    Sleep(ended_thread_grace_milliseconds);
}
