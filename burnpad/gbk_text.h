// The tool's own texts are GBK (code page 936). They are turned into Unicode explicitly, so the
// Chinese shows the same whatever the system's ANSI code page is.
#pragma once

#include <windows.h>

#include <string>

inline constexpr UINT GBK_CODE_PAGE = 936;

std::wstring Gbk_ToWide(const char* gbk);
void Gbk_SetWindowText(HWND window, const char* gbk);
// Appends an item at the end of a combo box, whatever its sort style.
void Gbk_ComboAppend(HWND combo, const char* gbk);
