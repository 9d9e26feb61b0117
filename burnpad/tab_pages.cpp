/*
 * Keeps a tab control's labels and its dialog templates in step, and shows one page at a time as a
 * child of the tab. Pages are added first; showing one destroys the page before it, so whatever
 * its controls held is lost.
 */
#include "tab_pages.h"

#include <commctrl.h>

#include <cstdlib>

#include "gbk_text.h"

// calloc leaves page null and count 0, the empty state the other functions rely on.
Tab_Pages* Tab_Pages_Create(HINSTANCE instance, HWND tab, DLGPROC page_proc) {
  auto* pages = static_cast<Tab_Pages*>(std::calloc(1, sizeof(Tab_Pages)));
  if (pages != nullptr) {
    pages->instance = instance;
    pages->tab = tab;
    pages->page_proc = page_proc;
  }
  return pages;
}

bool Tab_Pages_Add(Tab_Pages* pages, const char* text, int template_id) {
  if (pages->count == TAB_PAGES_MAX) return false;
  HRSRC found = FindResourceW(pages->instance, MAKEINTRESOURCEW(template_id), reinterpret_cast<LPCWSTR>(RT_DIALOG));
  HGLOBAL loaded = found != nullptr ? LoadResource(pages->instance, found) : nullptr;
  if (loaded == nullptr) return false;
  std::wstring label = Gbk_ToWide(text);
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = label.data();
  if (SendMessageW(pages->tab, TCM_INSERTITEMW, pages->count, reinterpret_cast<LPARAM>(&item)) < 0) return false;
  // The count rises only after the tab was inserted, so tab index and template index stay equal.
  pages->templates[pages->count++] = static_cast<LPCDLGTEMPLATEW>(LockResource(loaded));
  return true;
}

void Tab_Pages_Show(Tab_Pages* pages, int index) {
  if (pages->page != nullptr) {
    DestroyWindow(pages->page);
    pages->page = nullptr;
  }
  // An index out of range leaves the tab with no page.
  if (index < 0 || index >= pages->count) return;
  pages->page = CreateDialogIndirectParamW(pages->instance, pages->templates[index], pages->tab, pages->page_proc,
                                           static_cast<LPARAM>(index));
  if (pages->page != nullptr) ShowWindow(pages->page, SW_SHOW);
}
