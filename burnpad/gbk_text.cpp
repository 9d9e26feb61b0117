/*
 * Converts GBK text to UTF-16 and passes it to the wide window calls.
 */
#include "gbk_text.h"

std::wstring Gbk_ToWide(const char* gbk) {
  const int n = MultiByteToWideChar(GBK_CODE_PAGE, 0, gbk, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(GBK_CODE_PAGE, 0, gbk, -1, out.data(), n);
  // Length -1 makes n count the NUL: "AB" gives 3, trimmed here to 2.
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

void Gbk_SetWindowText(HWND window, const char* gbk) { SetWindowTextW(window, Gbk_ToWide(gbk).c_str()); }

void Gbk_ComboAppend(HWND combo, const char* gbk) {
  SendMessageW(combo, CB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(Gbk_ToWide(gbk).c_str()));
}
