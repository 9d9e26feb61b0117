// burnpad: the operator's download tool. A modal main dialog on Dlg_Map with a tab control
// whose pages (USB, UART) are rebuilt each time they are selected.
#include <windows.h>
#include <commctrl.h>

#include "dlg_map.h"
#include "gbk_text.h"
#include "pages.h"
#include "resource.h"
#include "tab_pages.h"

namespace {

constexpr const char* kTitle = "VXM3310S下载工具";

HWND g_main = nullptr;
// Created when the first tab is shown, then reused for each later selection.
Tab_Pages* g_pages = nullptr;

void show_selected_tab(Dlg_Map* map) {
  HWND tab = GetDlgItem(map->dialog, IDC_TAB);
  if (g_pages == nullptr) {
    g_pages = Tab_Pages_Create(map->instance, tab, Page_Proc);
    if (g_pages == nullptr) return;
    // The order of these two calls sets the tab indexes, which must match PAGE_USB (0) and
    // PAGE_UART (1).
    Tab_Pages_Add(g_pages, "USB模式", IDD_USB_PAGE);
    Tab_Pages_Add(g_pages, "UART模式", IDD_UART_PAGE);
  }
  const int selected = static_cast<int>(SendMessageW(tab, TCM_GETCURSEL, 0, 0));
  // The tab control answers -1 when nothing is selected; the first tab is shown then.
  Tab_Pages_Show(g_pages, selected < 0 ? 0 : selected);
}

INT_PTR on_init(Dlg_Map* map, HWND dialog, WPARAM, LPARAM) {
  g_main = dialog;
  Gbk_SetWindowText(dialog, kTitle);
  show_selected_tab(map);
  return TRUE;
}

INT_PTR on_tab_changed(Dlg_Map* map, HWND, WPARAM, LPARAM) {
  show_selected_tab(map);
  return TRUE;
}

// Registered for IDOK and IDCANCEL, so Enter and Escape do not reach the default in Dlg_Map_Proc
// that would end the dialog.
INT_PTR ignore(Dlg_Map*, HWND, WPARAM, LPARAM) { return TRUE; }

INT_PTR on_device_change(Dlg_Map*, HWND, WPARAM wparam, LPARAM lparam) {
  HWND tab = GetDlgItem(g_main, IDC_TAB);
  // Windows broadcasts device changes to top-level windows only, so the page, a child, has to be
  // told from here.
  if (g_pages != nullptr && g_pages->page != nullptr && SendMessageW(tab, TCM_GETCURSEL, 0, 0) == PAGE_USB)
    SendMessageW(g_pages->page, WM_DEVICECHANGE, wparam, lparam);
  return TRUE;
}

INT_PTR on_close(Dlg_Map*, HWND dialog, WPARAM, LPARAM) {
  EndDialog(dialog, 2);
  return TRUE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  Dlg_Map* map = Dlg_Map_Create(instance, nullptr);
  if (map == nullptr) return 1;
  map->on_init = on_init;
  map->on_close = on_close;
  map->on_device_change = on_device_change;
  Dlg_Map_Add(map, IDC_TAB, DLG_EV_TAB_CHANGED, on_tab_changed);
  Dlg_Map_Add(map, IDOK, DLG_EV_CLICKED, ignore);
  Dlg_Map_Add(map, IDCANCEL, DLG_EV_CLICKED, ignore);
  // The tab control's class must be registered before the template that uses it is created.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  // The dialog has freed the map by the time this returns, so it must not be used or freed
  // afterwards.
  Dlg_Map_Run(map, IDD_MAIN);
  return 0;
}
