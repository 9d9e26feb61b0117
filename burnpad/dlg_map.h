// Dlg_Map: a dialog procedure driven by a table of (key, handler) pairs. A key is a control id
// in its low 16 bits and an event class in its high 16 bits.
#pragma once

#include <windows.h>

struct Dlg_Map;
typedef INT_PTR (*Dlg_Handler)(Dlg_Map* map, HWND dialog, WPARAM wparam, LPARAM lparam);

enum Dlg_Event : WORD {
  DLG_EV_COMMAND = 0x0000,   // any other command notification
  DLG_EV_CLICKED = 0x0001,   // command, code 0
  DLG_EV_CHANGED = 0x0002,   // command, code 1 or 0x300
  DLG_EV_NM_CLICK = 0x0003,  // notification -2
  DLG_EV_NM_DBLCLK = 0x0004,
  DLG_EV_NM_RCLICK = 0x0005,
  DLG_EV_NM_RDBLCLK = 0x0006,
  DLG_EV_SETFOCUS = 0x0007,  // command, code 0x100
  DLG_EV_KILLFOCUS = 0x0008, // command, code 0x200
  DLG_EV_TAB_CHANGED = 0x000A,
  DLG_EV_NONE = 0xFFFF,      // a notification no class covers
};

struct Dlg_Entry {
  DWORD key;
  Dlg_Handler handler;
};

struct Dlg_Map {
  HINSTANCE instance;
  HWND owner;
  HWND dialog;
  Dlg_Handler on_init;
  Dlg_Handler on_close;
  Dlg_Handler on_device_change;
  Dlg_Handler on_ctl_color_static;
  Dlg_Entry* entries;
  int count;
  int capacity;
};

inline constexpr ATOM DLG_MAP_PROPERTY = 0x869F;

inline DWORD Dlg_Key(WORD id, WORD event) { return MAKELONG(id, event); }
WORD Dlg_CommandClass(WORD code);
WORD Dlg_NotifyClass(int code);

// A record with an empty table; null when memory runs out. The dialog frees it on destroy.
Dlg_Map* Dlg_Map_Create(HINSTANCE instance, HWND owner);
bool Dlg_Map_Add(Dlg_Map* map, WORD id, WORD event, Dlg_Handler handler);
// Runs the dialog template modally on the map; returns the dialog's result.
INT_PTR Dlg_Map_Run(Dlg_Map* map, int template_id);
INT_PTR CALLBACK Dlg_Map_Proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
