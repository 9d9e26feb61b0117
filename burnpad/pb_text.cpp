/*
 * Draws a text over a progress bar by replacing the bar's window procedure. Pb_SetText subclasses
 * the bar on first use, copies text and colours into a record attached to the window, and
 * invalidates the bar. text_bar_proc paints from that record and frees it when the bar is
 * destroyed. The bar's original procedure is kept in a second property and handles the other
 * messages.
 */
#include "pb_text.h"

#include <commctrl.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gbk_text.h"

namespace {

constexpr const wchar_t* kTextProp = L"Pb_Text";
constexpr const wchar_t* kProcProp = L"Pb_Proc";

// The two locks are globals, so they are initialised before WinMain can start a worker.
struct Lock {
  CRITICAL_SECTION section;
  Lock() { InitializeCriticalSection(&section); }
};
// Workers set texts while the UI thread paints them: the record is touched only under
// g_record, and nothing under it waits for another thread. Subclassing from a worker may wait
// for the UI thread, so it has a lock of its own that the UI thread never takes.
Lock g_record, g_subclass;
struct Held {
  explicit Held(Lock& lock) : lock_(lock) { EnterCriticalSection(&lock_.section); }
  ~Held() { LeaveCriticalSection(&lock_.section); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  Lock& lock_;
};

WNDPROC class_proc(HWND bar) { return reinterpret_cast<WNDPROC>(GetPropW(bar, kProcProp)); }
Pb_TextInfo* record_of(HWND bar) { return static_cast<Pb_TextInfo*>(GetPropW(bar, kTextProp)); }

void paint(HWND bar, HDC dc, const Pb_TextInfo& info) {
  RECT client;
  GetClientRect(bar, &client);
  // paint runs on the bar's own thread, so these sends are direct calls and do not wait while
  // g_record is held.
  const int pos = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
  PBRANGE range{};
  SendMessageW(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
  RECT done = client;
  const int span = range.iHigh - range.iLow;
  // With range 0 to 100, position 25 and a width of 400, the filled part is 400 * 25 / 100 = 100
  // pixels. An empty range fills nothing and avoids dividing by zero.
  done.right = client.left + (span != 0 ? (client.right - client.left) * pos / span : 0);
  RECT rest = client;
  rest.left = done.right;
  FillRect(dc, &rest, GetSysColorBrush(COLOR_3DFACE));
  HBRUSH brush = CreateSolidBrush(info.bar_color);
  FillRect(dc, &done, brush);
  DeleteObject(brush);
  if (info.text != nullptr) {
    SetTextColor(dc, info.text_color);
    // Only the low two bits count: flags 5 gives 5 & 3 = 1 and is transparent, while 3 is opaque.
    SetBkMode(dc, (info.flags & 3) == 1 ? TRANSPARENT : OPAQUE);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    std::wstring text = Gbk_ToWide(info.text);
    DrawTextW(dc, text.c_str(), -1, &client, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
    SelectObject(dc, old);
  }
}

LRESULT CALLBACK text_bar_proc(HWND bar, UINT message, WPARAM wparam, LPARAM lparam) {
  // Fetched first because WM_DESTROY removes the property and still needs the procedure for its
  // last call.
  WNDPROC base = class_proc(bar);
  switch (message) {
    case WM_PAINT: {
      Held held(g_record);
      Pb_TextInfo* info = record_of(bar);
      // Without a record the bar paints itself; the break also releases the lock before that call.
      if (info == nullptr) break;
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(bar, &ps);
      paint(bar, dc, *info);
      EndPaint(bar, &ps);
      return 0;
    }
    case WM_DESTROY: {
      {
        Held held(g_record);
        if (Pb_TextInfo* info = record_of(bar)) {
          std::free(info->text);
          std::free(info);
        }
        RemovePropW(bar, kTextProp);
        RemovePropW(bar, kProcProp);
        SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(base));
      }
      return CallWindowProcW(base, bar, message, wparam, lparam);
    }
    default: break;
  }
  return CallWindowProcW(base, bar, message, wparam, lparam);
}

void show(HWND bar, const char* text, COLORREF bar_color, COLORREF text_color) {
  // The const_cast is harmless because Pb_SetText copies the text, so callers may pass a local
  // buffer.
  Pb_TextInfo info{const_cast<char*>(text), 1, bar_color, 0, text_color};
  Pb_SetText(bar, &info);
}

}  // namespace

void Pb_SetText(HWND bar, const Pb_TextInfo* info) {
  {
    Held held(g_subclass);
    // The property marks a bar that is already subclassed. Doing it twice would store
    // text_bar_proc as its own base and recurse without end.
    if (GetPropW(bar, kProcProp) == nullptr) {
      auto old = reinterpret_cast<LONG_PTR>(
          SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(text_bar_proc)));
      if (old == 0) return;
      if (!SetPropW(bar, kProcProp, reinterpret_cast<HANDLE>(old))) {
        // Without the property text_bar_proc could not find the original procedure, so the bar
        // gets it back.
        SetWindowLongPtrW(bar, GWLP_WNDPROC, old);
        return;
      }
    }
  }
  {
    Held held(g_record);
    Pb_TextInfo* record = record_of(bar);
    if (record == nullptr) {
      record = static_cast<Pb_TextInfo*>(std::calloc(1, sizeof(Pb_TextInfo)));
      if (record == nullptr) return;
      if (!SetPropW(bar, kTextProp, record)) {
        std::free(record);
        return;
      }
    }
    // The old text is freed before the new one is copied, so INFO must not point at the record's
    // own text. If the copy fails, the text is null and paint draws only the bar.
    std::free(record->text);
    *record = *info;
    record->text = info->text != nullptr ? _strdup(info->text) : nullptr;
  }
  // This only marks the bar for repainting, so a worker does not wait for the paint.
  InvalidateRect(bar, nullptr, TRUE);
}

void Pb_ShowInfo(HWND bar, const char* text) { show(bar, text, RGB(0, 0, 255), RGB(150, 150, 0)); }

void Pb_ShowError(HWND bar, const char* text) {
  // Back at 0, the bar has no filled part behind the error text.
  SendMessageW(bar, PBM_SETPOS, 0, 0);
  show(bar, text, RGB(0, 0, 0), RGB(255, 0, 0));
}
