/*
 * Routes a modal dialog's messages to handlers kept in a Dlg_Map. The caller creates the map, adds
 * its handlers and passes it to Dlg_Map_Run, which hands it to Dlg_Map_Proc as the creation
 * parameter. WM_INITDIALOG attaches it to the window as a property, and later messages fetch it
 * from there. Command and notification codes are reduced to event classes, so that one key lookup
 * finds the handler. WM_DESTROY frees the map, so nobody may use it after that.
 */
#include "dlg_map.h"

#include <cstdlib>

#include "resource.h"

namespace {

constexpr int kGrowth = 4;

Dlg_Map* map_of(HWND dialog) { return static_cast<Dlg_Map*>(GetPropW(dialog, MAKEINTATOM(DLG_MAP_PROPERTY))); }

const Dlg_Entry* find(const Dlg_Map* map, DWORD key) {
  // The first match wins: a second entry added with the same key is never reached.
  for (int i = 0; i < map->count; ++i)
    if (map->entries[i].key == key) return &map->entries[i];
  return nullptr;
}

void centre_on_screen(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  SetWindowPos(window, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void set_icons(Dlg_Map* map) {
  HICON big = static_cast<HICON>(LoadImageW(map->instance, MAKEINTRESOURCEW(IDI_BURNPAD), IMAGE_ICON,
                                            GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  HICON small = static_cast<HICON>(LoadImageW(map->instance, MAKEINTRESOURCEW(IDI_BURNPAD), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  SendMessageW(map->dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  SendMessageW(map->dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

}  // namespace

// Codes that mean the same to a handler share one class, so a single table entry covers both 1 and
// 0x300.
WORD Dlg_CommandClass(WORD code) {
  switch (code) {
    case 0: return DLG_EV_CLICKED;
    case 1:
    case 0x300: return DLG_EV_CHANGED;
    case 0x100: return DLG_EV_SETFOCUS;
    case 0x200: return DLG_EV_KILLFOCUS;
    default: return DLG_EV_COMMAND;
  }
}

WORD Dlg_NotifyClass(int code) {
  switch (code) {
    case -2: return DLG_EV_NM_CLICK;
    case -3: return DLG_EV_NM_DBLCLK;
    case -5: return DLG_EV_NM_RCLICK;
    case -6: return DLG_EV_NM_RDBLCLK;
    case -551: return DLG_EV_TAB_CHANGED;
    default: return DLG_EV_NONE;
  }
}

Dlg_Map* Dlg_Map_Create(HINSTANCE instance, HWND owner) {
  auto* map = static_cast<Dlg_Map*>(std::calloc(1, sizeof(Dlg_Map)));
  if (map != nullptr) {
    map->instance = instance;
    map->owner = owner;
  }
  return map;
}

bool Dlg_Map_Add(Dlg_Map* map, WORD id, WORD event, Dlg_Handler handler) {
  if (map->count == map->capacity) {
    // The result goes into a separate pointer, so a failed realloc leaves the old table intact and
    // still owned by the map. Capacity runs 0, 4, 8; the first call gets a null pointer and acts
    // as malloc.
    auto* grown = static_cast<Dlg_Entry*>(std::realloc(map->entries, sizeof(Dlg_Entry) * (map->capacity + kGrowth)));
    if (grown == nullptr) return false;
    map->entries = grown;
    map->capacity += kGrowth;
  }
  map->entries[map->count++] = {Dlg_Key(id, event), handler};
  return true;
}

INT_PTR Dlg_Map_Run(Dlg_Map* map, int template_id) {
  return DialogBoxParamW(map->instance, MAKEINTRESOURCEW(template_id), map->owner, Dlg_Map_Proc,
                         reinterpret_cast<LPARAM>(map));
}

INT_PTR CALLBACK Dlg_Map_Proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    auto* map = reinterpret_cast<Dlg_Map*>(lparam);
    map->dialog = dialog;
    SetPropW(dialog, MAKEINTATOM(DLG_MAP_PROPERTY), map);
    centre_on_screen(dialog);
    set_icons(map);
    // The handler's result becomes the answer to WM_INITDIALOG, where TRUE lets the system set the
    // default focus.
    if (map->on_init != nullptr) return map->on_init(map, dialog, wparam, lparam);
    return TRUE;
  }
  Dlg_Map* map = map_of(dialog);
  // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG has attached the map.
  if (map == nullptr) return FALSE;
  switch (message) {
    case WM_COMMAND: {
      const WORD id = LOWORD(wparam), event = Dlg_CommandClass(HIWORD(wparam));
      if (const Dlg_Entry* e = find(map, Dlg_Key(id, event))) return e->handler(map, dialog, wparam, lparam);
      // Enter and Escape arrive as IDOK and IDCANCEL. The table is searched first, so a handler
      // registered for either id replaces this default closing.
      if (event == DLG_EV_CLICKED && (id == IDOK || id == IDCANCEL)) EndDialog(dialog, id);
      return FALSE;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      // The header's code is unsigned; the cast brings back the negative values that
      // Dlg_NotifyClass compares with.
      const WORD event = Dlg_NotifyClass(static_cast<int>(header->code));
      if (event == DLG_EV_NONE) return FALSE;
      if (const Dlg_Entry* e = find(map, Dlg_Key(static_cast<WORD>(header->idFrom), event)))
        return e->handler(map, dialog, wparam, lparam);
      return FALSE;
    }
    case WM_CTLCOLORSTATIC: {
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lparam));
      if (id == IDC_STATIC || id == 0xFFFF) return FALSE;
      if (map->on_ctl_color_static != nullptr) return map->on_ctl_color_static(map, dialog, wparam, lparam);
      return static_cast<INT_PTR>(DefWindowProcW(dialog, message, wparam, lparam));
    }
    case WM_CLOSE:
      if (map->on_close != nullptr) return map->on_close(map, dialog, wparam, lparam);
      DestroyWindow(dialog);
      return TRUE;
    case WM_DEVICECHANGE:
      if (map->on_device_change != nullptr) map->on_device_change(map, dialog, wparam, lparam);
      return TRUE;
    case WM_DESTROY:
      // The property goes before the memory does, so messages that still follow WM_DESTROY find no
      // map instead of a freed one.
      RemovePropW(dialog, MAKEINTATOM(DLG_MAP_PROPERTY));
      std::free(map->entries);
      std::free(map);
      return FALSE;
    default: return FALSE;
  }
}
