// Tab_Pages: the pages of a tab control, each a dialog template; one page window at a time.
#pragma once

#include <windows.h>

inline constexpr int TAB_PAGES_MAX = 2;

struct Tab_Pages {
  HINSTANCE instance;
  HWND tab;
  DLGPROC page_proc;
  HWND page;  // the page window now shown, or null
  int count;
  LPCDLGTEMPLATEW templates[TAB_PAGES_MAX];
};

// Null when memory runs out.
Tab_Pages* Tab_Pages_Create(HINSTANCE instance, HWND tab, DLGPROC page_proc);
// Adds a tab with a GBK text and the page template from the resources.
bool Tab_Pages_Add(Tab_Pages* pages, const char* text, int template_id);
// Destroys the page shown now and creates page `index` afresh (its init gets the index).
void Tab_Pages_Show(Tab_Pages* pages, int index);
