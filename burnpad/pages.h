// The two tab pages: their initialisation, their commands and the file chooser.
#pragma once

#include <windows.h>

inline constexpr int PAGE_USB = 0;
inline constexpr int PAGE_UART = 1;

// Page dialog procedure; the page's creation parameter is its tab index.
INT_PTR CALLBACK Page_Proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
