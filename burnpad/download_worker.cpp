/*
 * Takes a chip through its download on a background thread for each click. The worker reads the
 * page's edits, loads image and key in prepare, opens the port or device, runs the three steps in
 * program, then optionally DisBoot, and closes. Both workers share these helpers and report
 * through the page's progress bar. They take the function tables and page windows from globals, so
 * a page must have been initialised before its worker starts.
 */
#include "download_worker.h"

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>

#include "address_text.h"
#include "conf_ini.h"
#include "pb_text.h"
#include "port_lists.h"
#include "resource.h"
#include "tool_key.h"

const UART_FUN_LIST* g_uart_table = nullptr;
const USB_FUN_LIST* g_usb_table = nullptr;
HWND g_uart_page = nullptr;
HWND g_usb_page = nullptr;

namespace {

// Texts are GBK (the compiler's execution character set for this program).
constexpr const char* kNoFile = "无法打开下载文件";
constexpr const char* kNoKey = "无法读取密钥文件";
constexpr const char* kBadAddress = "下载地址错误，应为至多8位十六进制数";
constexpr const char* kStart = "下载数据...";
constexpr const char* kAuthFailed = "验证失败:0x%08x";
constexpr const char* kDownloadFailed = "下载代码失败:0x%08x";
constexpr const char* kVerifyFailed = "校验代码失败:0x%08x";
constexpr const char* kNotCpTested = "DisBoot失败，该芯片未进行CP测试！！！";
constexpr const char* kDisBootFailed = "DisBoot失败:0x%08x";
constexpr const char* kDone = "下载数据完成";
constexpr const char* kNotSwitched = "下载成功，未切换模式";

struct Page_Ids {
  int browse, download, bar, file, address;
};
constexpr Page_Ids kUartIds{IDC_UART_BROWSE, IDC_UART_DOWNLOAD, IDC_UART_PROGRESS, IDC_UART_FILE, IDC_UART_ADDR};
constexpr Page_Ids kUsbIds{IDC_USB_BROWSE, IDC_USB_DOWNLOAD, IDC_USB_PROGRESS, IDC_USB_FILE, IDC_USB_ADDR};

// The handle of the page's latest worker, held open until the next start replaces it.
HANDLE g_uart_worker = nullptr;
HANDLE g_usb_worker = nullptr;

// Owns the file buffer and frees it when the worker's scope ends. A copy would free it twice, so
// pass it by pointer or reference.
struct Image {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  ~Image() { std::free(data); }
};

// The whole file in a zero-filled buffer two bytes longer than the file.
bool load_image(const char* path, Image* image) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  // Stays -1 when the seek fails, as it does when ftell fails, and then no buffer is allocated and
  // the load fails. An empty file is no failure: it gets a two-byte buffer and length 0.
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  std::rewind(file);
  image->data = size >= 0 ? static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size) + 2, 1)) : nullptr;
  if (image->data != nullptr) image->length = static_cast<uint32_t>(std::fread(image->data, 1, static_cast<size_t>(size), file));
  std::fclose(file);
  return image->data != nullptr;
}

struct Page {
  HWND window;
  Page_Ids ids;
  HWND bar() const { return GetDlgItem(window, ids.bar); }
  void enable(BOOL on) const {
    EnableWindow(GetDlgItem(window, ids.browse), on);
    EnableWindow(GetDlgItem(window, ids.download), on);
  }
  void text(int id, char* out, int size) const { GetDlgItemTextA(window, id, out, size); }
};

// FORMAT must hold exactly one conversion for an unsigned int; status 5 with "0x%08x" shows as
// 0x00000005.
void show_status(HWND bar, const char* format, uint32_t status) {
  char text[128];
  std::snprintf(text, sizeof text, format, static_cast<unsigned>(status));
  Pb_ShowError(bar, text);
}

// Both libraries report a chip without its CP test with the same status.
static_assert(USB_ERR_NOT_CP_TESTED == UART_ERR_NOT_CP_TESTED);

void show_disboot(HWND bar, uint32_t status) {
  if (status == 0) {
    Pb_ShowInfo(bar, kDone);
  } else if (status == USB_ERR_NOT_CP_TESTED) {
    Pb_ShowError(bar, kNotCpTested);
  } else {
    show_status(bar, kDisBootFailed, status);
  }
}

// USER is the bar's window handle, put into the transfer by describe.
void SERWICK_CALL on_message(void* user, const char* text) { Pb_ShowInfo(static_cast<HWND>(user), text); }
void SERWICK_CALL on_progress(void* user, int32_t percent) {
  // The percentage is used directly as the position, which fits a progress bar's default range of
  // 0 to 100.
  SendMessageW(static_cast<HWND>(user), PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

// What both workers do before the first library call: the image and the key in.
bool prepare(const Page& page, Image* image, Tool_Key* key, uint32_t* address) {
  char path[MAX_PATH], address_text[MAX_PATH];
  page.text(page.ids.file, path, MAX_PATH);
  page.text(page.ids.address, address_text, MAX_PATH);
  // A mistyped address is refused before anything is opened: the download would go elsewhere.
  if (!Worker_ParseAddress(address_text, address)) {
    Pb_ShowError(page.bar(), kBadAddress);
    return false;
  }
  if (!load_image(path, image)) {
    Pb_ShowError(page.bar(), kNoFile);
    return false;
  }
  // The key comes last, so a bad address or an unreadable image ends the run before any key is
  // loaded.
  if (!Tool_KeyLoad(Conf_KeyFile(), key)) {
    Pb_ShowError(page.bar(), kNoKey);
    return false;
  }
  Pb_ShowInfo(page.bar(), kStart);
  SendMessageW(page.bar(), PBM_SETPOS, 0, 0);
  return true;
}

// A template because the two libraries' transfer types differ but share these member names. The
// transfer only borrows image.data, so the image must outlive the calls that use it.
template <class Transfer>
void describe(Transfer* t, const Image& image, HWND bar) {
  t->data = image.data;
  t->length = image.length;
  t->user = bar;
  t->on_message = on_message;
  t->on_progress = on_progress;
}

// Authenticate, download, verify: true when all three passed, else the failure is shown.
template <class Authenticate, class Download, class Verify>
bool program(HWND bar, Authenticate authenticate, Download download, Verify verify) {
  uint32_t s;
  // The chain stops at the first nonzero status and leaves it in s. If the download returns 5,
  // verify is not called and s == 0 below is false.
  if ((s = authenticate()) != 0) {
    show_status(bar, kAuthFailed, s);
  } else if ((s = download()) != 0) {
    show_status(bar, kDownloadFailed, s);
  } else if ((s = verify()) != 0) {
    show_status(bar, kVerifyFailed, s);
  }
  return s == 0;
}

DWORD WINAPI uart_worker(void*) {
  const Page page{g_uart_page, kUartIds};
  // Only the watcher enables the buttons again, after this thread has ended, so the early returns
  // need no code for it.
  page.enable(FALSE);
  HWND bar = page.bar();
  Image image;
  Tool_Key key;
  UART_TRANSFER t{};
  if (!prepare(page, &image, &key, &t.address)) return 0;
  describe(&t, image, bar);
  const UART_FUN_LIST& f = *g_uart_table;
  UART_HANDLE h = nullptr;
  const uint32_t s = f.UART_Open(&g_port_config, &h);
  if (s != 0) {
    show_status(bar, "打开COM口失败:0x%08x", s);
  } else {
    if (program(
            bar, [&] { return f.UART_Authenticate(h, key.private_exponent, 256, key.modulus, 256); },
            [&] { return f.UART_Download(h, &t); }, [&] { return f.UART_Verify(h, &t); })) {
      // Mode 1 ends without a closing text on this page.
      if (g_download.disboot_mode == 2) {
        show_disboot(bar, f.UART_DisBoot(h));
      } else if (g_download.disboot_mode != 1) {
        Pb_ShowError(bar, kNotSwitched);
      }
    }
    // Reached after every successful open, whether or not the steps in program passed.
    f.UART_Close(h);
  }
  // Runs after a failed open as well as after a full run. A new return placed between prepare and
  // this line would leave the private key in memory.
  Tool_KeyWipe(&key);
  return 0;
}

DWORD WINAPI usb_worker(void*) {
  const Page page{g_usb_page, kUsbIds};
  page.enable(FALSE);
  HWND bar = page.bar();
  USB_TRANSFER t{};
  // A time code of 0 means disabled, so its flag stays off. With time code 1.35 and number code 1,
  // both flags are set.
  t.code_flags = (g_download.time_code != 0.0 ? USB_CODE_TIME : 0u) | (g_download.number_code == 1 ? USB_CODE_NUMBER : 0u);
  t.time_code = g_download.time_code;
  char device[MAX_PATH];
  page.text(IDC_USB_DEVICE, device, MAX_PATH);
  Image image;
  Tool_Key key;
  if (!prepare(page, &image, &key, &t.address)) return 0;
  describe(&t, image, bar);
  const USB_FUN_LIST& f = *g_usb_table;
  USB_HANDLE h = nullptr;
  const uint32_t s = f.USB_Open(device, &h);
  if (s != 0) {
    show_status(bar, "打开设备失败:0x%08x", s);
  } else if (program(
                 bar, [&] { return f.USB_Authenticate(h, key.private_exponent, 256, key.modulus, 256); },
                 [&] { return f.USB_Download(h, &t); }, [&] { return f.USB_Verify(h, &t); })) {
    // Unlike the UART worker, this one shows the "not switched" text for mode 1 too.
    if (g_download.disboot_mode == 2) {
      show_disboot(bar, f.USB_DisBoot(h));
    } else {
      Pb_ShowError(bar, kNotSwitched);
    }
  }
  // Tests the handle and not the status, so a handle set by an open that reported failure is
  // closed as well.
  if (h != nullptr) f.USB_Close(h);
  Tool_KeyWipe(&key);
  return 0;
}

// Lives on the heap because start returns before the watcher is done with it. Once the watcher
// thread exists it owns the record; until then start does.
struct Watch {
  HANDLE worker;  // the watcher's own handle of the thread
  Page page;
};

DWORD WINAPI watcher(void* param) {
  auto* watch = static_cast<Watch*>(param);
  // Waiting for the thread itself covers every way the worker can end.
  WaitForSingleObject(watch->worker, INFINITE);
  watch->page.enable(TRUE);
  CloseHandle(watch->worker);
  delete watch;
  return 0;
}

void start(LPTHREAD_START_ROUTINE worker, HANDLE* slot, const Page& page) {
  HANDLE thread = CreateThread(nullptr, 0, worker, nullptr, 0, nullptr);
  if (thread == nullptr) return;
  // Closing the handle does not stop the thread it refers to.
  if (*slot != nullptr) CloseHandle(*slot);
  *slot = thread;
  auto* watch = new Watch{nullptr, page};
  // The watcher gets its own handle, so a later start can close the one in the slot without
  // disturbing the wait. SYNCHRONIZE is the only right a wait needs.
  if (DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &watch->worker, SYNCHRONIZE, FALSE, 0)) {
    HANDLE w = CreateThread(nullptr, 0, watcher, watch, 0, nullptr);
    if (w != nullptr) {
      CloseHandle(w);
      return;
    }
    // Reached only when the watcher thread could not be created, so the duplicate still belongs to
    // this function.
    CloseHandle(watch->worker);
  }
  delete watch;
}

}  // namespace

void Worker_BindUart() {
  // Pages are rebuilt on each tab selection; the null test keeps a table that is already bound.
  if (g_uart_table == nullptr) UART_GetFunList(&g_uart_table);
}

void Worker_BindUsb() {
  if (g_usb_table == nullptr) USB_GetFunList(&g_usb_table);
}

void Worker_StartUart() { start(uart_worker, &g_uart_worker, Page{g_uart_page, kUartIds}); }
void Worker_StartUsb() { start(usb_worker, &g_usb_worker, Page{g_usb_page, kUsbIds}); }
