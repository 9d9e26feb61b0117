// Drives a running burnpad the way an operator does, from a second process under the same Wine
// session: finds the dialog, switches tabs with the keyboard, picks list items, types into
// edits, clicks buttons, and reads back lists, edits, button states and the progress bar (its
// position and the "Pb_Text" record the tool hangs on it). Commands run in order from the
// command line; each prints one or more lines in UTF-8.
//
//   burnpad_driver COMMAND [ARGS] [COMMAND [ARGS]]...
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Carries out a list of commands on the burnpad window of another process, mostly through window
// messages, and through that process's memory where a message cannot carry the data. main walks
// the arguments once and hands the commands to helpers, which find controls by id through
// control() and the main window through the handle cached in g_main. A failed lookup or an expired
// wait inside a helper ends the program with an "error" line and exit code 1, so the commands
// after it do not run.
constexpr const wchar_t* kTitle = L"VXM3310S\u4e0b\u8f7d\u5de5\u5177";  // VXM3310S下载工具
constexpr int kTab = 1001;
constexpr int kSentinel = 37;  // bar position no run leaves behind

// The text field is an address in the tool's process, so the string needs a second remote read.
// Fixed 32-bit fields keep the record at 20 bytes whatever the pointer size of this driver.
struct BarRecord {  // the tool's Pb_TextInfo, five 32-bit fields
  uint32_t text, flags, bar_color, bar_color2, text_color;
};

// Set by wait-window or by the first main_window() call. It stays null after a wait-window that
// timed out, and the next command that needs the window then searches again.
HWND g_main = nullptr;

// Being noreturn lets callers use it in place of a result, as the argument reader in main does
// when the command line ends too early.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stdout, "error %s\n", what.c_str());
  std::fflush(stdout);
  std::exit(1);
}

// The length -1 makes the API count the terminating null, so "abc" gives n = 4 and the resize cuts
// the string back to 3. A failed conversion gives n = 0 and ends as an empty string.
std::string utf8(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, out.data(), n, nullptr, nullptr);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The counterpart of utf8() with a selectable code page: command arguments are read as UTF-8, the
// bar's text as 936, the simplified Chinese page.
std::wstring wide(const char* text, UINT code_page) {
  const int n = MultiByteToWideChar(code_page, 0, text, -1, nullptr, 0);
  std::wstring out(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  MultiByteToWideChar(code_page, 0, text, -1, out.data(), n);
  out.resize(std::wcslen(out.c_str()));
  return out;
}

// Flushing each line lets a reader on a pipe follow a long command while it is still running.
void say(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

// Makes 20 tries a second, so 30 seconds means 600 tries. With 0 seconds it returns null without
// looking even once.
HWND find_main(int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (HWND w = FindWindowW(nullptr, kTitle)) return w;
    Sleep(50);
  }
  return nullptr;
}

HWND main_window() {
  if (g_main == nullptr && (g_main = find_main(30)) == nullptr) fail("no burnpad window");
  return g_main;
}

HWND child_with_id(HWND parent, int id) {
  for (HWND w = GetWindow(parent, GW_CHILD); w != nullptr; w = GetWindow(w, GW_HWNDNEXT))
    if (GetDlgCtrlID(w) == id) return w;
  return nullptr;
}

// A control of the main window or of the page now shown (direct children only: a combo box's
// own edit has an id of its own that may clash).
HWND control(int id, bool required = true) {
  // A direct child of the main window wins over a control with the same id on a page.
  HWND found = child_with_id(main_window(), id);
  for (HWND w = GetWindow(main_window(), GW_CHILD); found == nullptr && w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
    wchar_t cls[16] = {};
    GetClassNameW(w, cls, 16);
    // #32770 is the system's window class for dialogs, which is what the tab pages are. Skipping
    // hidden ones keeps the page of another tab from answering, and switch_tab() relies on that to
    // notice the page change.
    if (std::wcscmp(cls, L"#32770") == 0 && IsWindowVisible(w)) found = child_with_id(w, id);
  }
  if (found == nullptr && required) fail("no control " + std::to_string(id));
  return found;
}

std::wstring text_of(HWND w) {
  wchar_t buf[1024] = {};
  // The system copies WM_GETTEXT data between processes, so a local buffer works here, unlike in
  // switch_tab(). Text beyond 1023 characters is cut off.
  SendMessageW(w, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf));
  return buf;
}

std::string bar_state(HWND bar) {
  const int pos = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
  std::string out = "pos=" + std::to_string(pos);
  // The window property holds an address that is valid only inside the tool, which is why the
  // record is fetched with ReadProcessMemory. A bar without the property is reported with style
  // none.
  const auto address = reinterpret_cast<uintptr_t>(GetPropW(bar, L"Pb_Text"));
  if (address == 0) return out + " style=none text=";
  DWORD pid = 0;
  GetWindowThreadProcessId(bar, &pid);
  HANDLE process = OpenProcess(PROCESS_VM_READ, FALSE, pid);
  BarRecord record{};
  char text[512] = {};
  SIZE_T got = 0;
  if (process == nullptr || !ReadProcessMemory(process, reinterpret_cast<void*>(address), &record, sizeof record, &got))
    fail("cannot read the bar's record");
  // Reading one byte less than the buffer holds keeps the last byte zero, so the text stays
  // terminated at full length.
  if (record.text != 0) ReadProcessMemory(process, reinterpret_cast<void*>(static_cast<uintptr_t>(record.text)), text, sizeof text - 1, &got);
  CloseHandle(process);
  const char* style = "other";
  // A style is named only if the flag and both compared colours match; any other combination is
  // printed as "other". bar_color2 takes no part.
  if (record.flags == 1 && record.bar_color == RGB(0, 0, 255) && record.text_color == RGB(150, 150, 0)) style = "info";
  if (record.flags == 1 && record.bar_color == RGB(0, 0, 0) && record.text_color == RGB(255, 0, 0)) style = "error";
  return out + " style=" + style + " text=" + utf8(wide(text, 936));
}

int current_tab() { return static_cast<int>(SendMessageW(control(kTab), TCM_GETCURSEL, 0, 0)); }

// A mouse click on the tab, as an operator switches: the tab control selects it and sends its
// own TCN_SELCHANGING and TCN_SELCHANGE. The tab's rectangle is asked for in the tool's memory.
void switch_tab(int index) {
  HWND tab = control(kTab);
  DWORD pid = 0;
  GetWindowThreadProcessId(tab, &pid);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  // The system does not translate the pointer of TCM_GETITEMRECT between processes, so the tab
  // control needs a RECT in its own address space. It is copied back from there and the remote
  // block is then released.
  void* remote = process != nullptr ? VirtualAllocEx(process, nullptr, sizeof(RECT), MEM_COMMIT, PAGE_READWRITE) : nullptr;
  RECT r{};
  SIZE_T got = 0;
  if (remote == nullptr || !SendMessageW(tab, TCM_GETITEMRECT, index, reinterpret_cast<LPARAM>(remote)) ||
      !ReadProcessMemory(process, remote, &r, sizeof r, &got))
    fail("no rectangle for tab " + std::to_string(index));
  VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  // Mouse messages carry client coordinates, as does the item rectangle, so its middle can be used
  // directly: left 2 and right 62 give x = 32.
  const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  SendMessageW(tab, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(tab, WM_LBUTTONUP, 0, at);
  if (current_tab() != index) fail("tab " + std::to_string(index) + " not selected");
  // A control id that shows which page is up: 1026 for tab 0, 1003 for the others. The wait lasts
  // about 2 seconds at most, and the required lookup below then fails if the control never
  // appeared.
  const int probe = index == 0 ? 1026 : 1003;
  for (int i = 0; i < 100 && control(probe, false) == nullptr; ++i) Sleep(20);
  char line[64];
  std::snprintf(line, sizeof line, "tab %d page=%p", index, static_cast<void*>(GetParent(control(probe))));
  say(line);
}

void list(int id) {
  HWND combo = control(id);
  const int count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
  std::string items;
  for (int i = 0; i < count; ++i) {
    wchar_t buf[256] = {};
    SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buf));
    if (i > 0) items += '|';
    items += utf8(buf);
  }
  const int sel = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
  wchar_t selected[256] = {};
  // CB_GETCURSEL gives -1 when nothing is selected; the printed selection is then empty.
  if (sel >= 0) SendMessageW(combo, CB_GETLBTEXT, sel, reinterpret_cast<LPARAM>(selected));
  say("list " + std::to_string(id) + " sel=" + utf8(selected) + " items=" + items);
}

void select(int id, const std::wstring& text) {
  HWND combo = control(id);
  const int count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    wchar_t buf[256] = {};
    SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buf));
    if (text == buf) {
      SendMessageW(combo, CB_SETCURSEL, i, 0);
      // CB_SETCURSEL does not notify the parent, so the notification an operator's choice would
      // cause is sent by hand. Without it the tool would not learn of the new selection.
      SendMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
      return;
    }
  }
  fail("no item " + utf8(text) + " in " + std::to_string(id));
}

bool enabled(int id) { return IsWindowEnabled(control(id)) != 0; }

// Clicks Download and waits for the run to end: the bar leaves the sentinel position (every run
// sets it) and the watcher has given both buttons back. Prints each distinct bar state seen.
void download(int button, int browse, int bar_id, int seconds) {
  HWND bar = control(bar_id);
  // Set before the click, so that even a run that ends before the first poll is recognised by the
  // moved bar.
  SendMessageW(bar, PBM_SETPOS, kSentinel, 0);
  SendMessageW(control(button), BM_CLICK, 0, 0);
  std::string last;
  bool seen_disabled = false;
  const DWORD until = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
  for (;;) {
    const bool on = enabled(button) && enabled(browse);
    seen_disabled = seen_disabled || !on;
    const int pos = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
    const std::string state = bar_state(bar);
    if (state != last) {
      say("seen " + state);
      last = state;
    }
    // Both conditions are needed: the buttons are also enabled before a run starts, and the bar
    // already moves while the run is still going.
    if (pos != kSentinel && on) break;
    if (GetTickCount() > until) fail("download did not end");
    // The short pause catches most brief bar states, but one that comes and goes between two polls
    // is not printed.
    Sleep(2);
  }
  say("done " + bar_state(bar) + (seen_disabled ? " disabled-while-running" : ""));
}

// Handed through EnumWindows as its LPARAM: pid is the input, found the result, null until a
// window matches.
struct DialogSearch {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK find_chooser(HWND w, LPARAM param) {
  auto* s = reinterpret_cast<DialogSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  wchar_t cls[64] = {};
  GetClassNameW(w, cls, 64);
  // The main window belongs to the same process, so it is excluded by handle.
  if (pid == s->pid && w != g_main && IsWindowVisible(w) && std::wcscmp(cls, L"#32770") == 0) {
    s->found = w;
    // FALSE stops the enumeration at the first match.
    return FALSE;
  }
  return TRUE;
}

// The file chooser is modal: the click is posted, the chooser found and cancelled.
void chooser_cancel(int browse) {
  DialogSearch s{0, nullptr};
  GetWindowThreadProcessId(main_window(), &s.pid);
  PostMessageW(control(browse), BM_CLICK, 0, 0);
  // Allows about 10 seconds for the chooser to open; the loop after the cancel allows as long
  // again for it to close.
  for (int i = 0; i < 200 && s.found == nullptr; ++i) {
    Sleep(50);
    EnumWindows(find_chooser, reinterpret_cast<LPARAM>(&s));
  }
  if (s.found == nullptr) fail("no file chooser");
  say("chooser " + utf8(text_of(s.found)));
  PostMessageW(s.found, WM_COMMAND, IDCANCEL, 0);
  for (int i = 0; i < 200 && IsWindow(s.found); ++i) Sleep(50);
  if (IsWindow(s.found)) fail("file chooser still open");
}

// The keys are posted so that they pass through the tool's message loop, where a dialog turns
// Return and Escape into commands. In the key-up value, bits 30 and 31 mark a key that was down
// and is now released; the low 1 is the repeat count.
void key(HWND target, WPARAM vk) {
  PostMessageW(target, WM_KEYDOWN, vk, 1);
  PostMessageW(target, WM_KEYUP, vk, 0xC0000001);
}

HWND focused() {
  // GetFocus sees only the caller's own input queue, so the focus is asked of the tool's thread.
  // cbSize must be filled in or the call fails.
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetWindowThreadProcessId(main_window(), nullptr), &info);
  return info.hwndFocus != nullptr ? info.hwndFocus : main_window();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string c = argv[i];
    auto arg = [&]() -> const char* {
      if (i + 1 >= argc) fail(c + " needs an argument");
      // Moves main's loop index too, so an argument is not taken for the next command.
      return argv[++i];
    };
    // Base 0 accepts decimal and 0x numbers, and reads a leading 0 as octal: "0x3F3" is 1011,
    // "010" is 8. A text without a number gives 0.
    auto number = [&]() { return static_cast<int>(std::strtol(arg(), nullptr, 0)); };
    if (c == "wait-window") {
      g_main = find_main(number());
      // A timeout is an answer here, not an error, so a script can also check that no window
      // appears.
      say(g_main != nullptr ? "window" : "no-window");
    } else if (c == "tab") {
      switch_tab(number());
    } else if (c == "list") {
      list(number());
    } else if (c == "select") {
      // Read in a statement of its own because the evaluation order of function arguments is
      // unspecified, and both reads advance the index.
      const int id = number();
      select(id, wide(arg(), CP_UTF8));
    } else if (c == "set") {
      const int id = number();
      SendMessageW(control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide(arg(), CP_UTF8).c_str()));
    } else if (c == "get") {
      const int id = number();
      say("get " + std::to_string(id) + " " + utf8(text_of(control(id))));
    } else if (c == "click") {
      SendMessageW(control(number()), BM_CLICK, 0, 0);
    } else if (c == "enabled") {
      const int id = number();
      say("enabled " + std::to_string(id) + " " + (enabled(id) ? "1" : "0"));
    } else if (c == "bar") {
      const int id = number();
      say("bar " + std::to_string(id) + " " + bar_state(control(id)));
    } else if (c == "download") {
      // Declarators are evaluated from left to right, so the four numbers are taken in
      // command-line order.
      const int button = number(), browse = number(), bar = number(), seconds = number();
      download(button, browse, bar, seconds);
    } else if (c == "chooser-cancel") {
      chooser_cancel(number());
    } else if (c == "key") {
      const std::string which = arg();
      // Any word other than "return" sends Escape.
      key(focused(), which == "return" ? VK_RETURN : VK_ESCAPE);
    } else if (c == "command") {
      // Goes straight to the main window with no control handle, so it works even when no button
      // with this id exists or is enabled.
      SendMessageW(main_window(), WM_COMMAND, MAKEWPARAM(number(), BN_CLICKED), 0);
    } else if (c == "clear") {
      SendMessageW(control(number()), CB_RESETCONTENT, 0, 0);
    } else if (c == "device-change") {
      SendMessageW(main_window(), WM_DEVICECHANGE, 0x0007 /* DBT_DEVNODES_CHANGED */, 0);
    } else if (c == "close") {
      // Posted, so the driver does not wait while the tool shuts down.
      PostMessageW(main_window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    } else if (c == "alive") {
      Sleep(static_cast<DWORD>(number()));
      // The title must lead back to the same handle, so a tool that was closed and started again
      // counts as gone.
      say(IsWindow(main_window()) && FindWindowW(nullptr, kTitle) == main_window() ? "alive" : "gone");
    } else if (c == "title") {
      say("title " + utf8(text_of(main_window())));
    } else if (c == "rect") {
      RECT r;
      GetWindowRect(main_window(), &r);
      say("rect " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + " " +
          std::to_string(r.bottom - r.top));
    } else if (c == "redraw") {
      // RDW_UPDATENOW has the painting done before the call returns.
      RedrawWindow(main_window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    } else if (c == "sleep") {
      Sleep(static_cast<DWORD>(number()));
    } else {
      fail("unknown command " + c);
    }
  }
  return 0;
}
