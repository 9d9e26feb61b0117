// A progress bar that also shows a status text, centred over the bar. The record hangs on the
// bar as the property "Pb_Text"; the bar's class procedure is kept as "Pb_Proc".
#pragma once

#include <windows.h>

struct Pb_TextInfo {
  char* text;            // GBK; the bar keeps its own copy
  DWORD flags;           // bits 0-1: background mode of the text, 1 = transparent
  COLORREF bar_color;    // fill of the done part
  COLORREF bar_color2;   // not used, 0
  COLORREF text_color;
};

// Safe from any thread of the process: the record is only touched under one lock.
void Pb_SetText(HWND bar, const Pb_TextInfo* info);
void Pb_ShowInfo(HWND bar, const char* text);   // blue bar, text RGB(150, 150, 0)
void Pb_ShowError(HWND bar, const char* text);  // position 0, black bar, red text
