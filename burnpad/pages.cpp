/*
 * Serves both tab pages with one dialog procedure. Initialising a page publishes its window for
 * the workers, binds its library and fills its edits and lists. Browse puts a path into the file
 * edit; Download saves both edits to Conf.ini and starts the worker, which reads the edits again
 * itself.
 */
#include "pages.h"

#include <commdlg.h>

#include "conf_ini.h"
#include "download_worker.h"
#include "port_lists.h"
#include "resource.h"

namespace {

void init_usb(HWND page) {
  g_usb_page = page;
  Worker_BindUsb();
  Conf_Read(page, IDC_USB_FILE, IDC_USB_ADDR);
  Lists_FillDevices(page);
}

void init_uart(HWND page) {
  g_uart_page = page;
  Worker_BindUart();
  Conf_Read(page, IDC_UART_FILE, IDC_UART_ADDR);
  Lists_FillSerial(page);
  Lists_FillPortSettings(page);
}

// The buffer is emptied first and always copied back, so cancelling empties the edit.
void choose_file(HWND page, int edit) {
  char path[MAX_PATH] = "";
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = page;
  // The filter is a list of NUL-terminated pairs closed by an extra NUL, which the literal's own
  // terminator supplies.
  ofn.lpstrFilter = "BIN Files (*.bin)\0*.bin\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path;
  ofn.nMaxFile = MAX_PATH;
  ofn.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  GetOpenFileNameA(&ofn);
  SetDlgItemTextA(page, edit, path);
}

void save_conf(HWND page, int file_edit, int address_edit) {
  char file[MAX_PATH], address[MAX_PATH];
  GetDlgItemTextA(page, file_edit, file, MAX_PATH);
  GetDlgItemTextA(page, address_edit, address, MAX_PATH);
  Conf_Save(file, address);
}

void command(HWND page, WORD id, WORD code) {
  if (code == BN_CLICKED) {
    switch (id) {
      case IDC_UART_BROWSE: choose_file(page, IDC_UART_FILE); return;
      case IDC_UART_DOWNLOAD:
        save_conf(page, IDC_UART_FILE, IDC_UART_ADDR);
        Worker_StartUart();
        return;
      case IDC_USB_BROWSE: choose_file(page, IDC_USB_FILE); return;
      case IDC_USB_DOWNLOAD:
        save_conf(page, IDC_USB_FILE, IDC_USB_ADDR);
        Worker_StartUsb();
        return;
      default: return;
    }
  }
  // The range test needs the ids from IDC_UART_PORT to IDC_UART_STOP_BITS to stay consecutive in
  // resource.h, with no unrelated combo box among them.
  if (code == CBN_SELCHANGE && id >= IDC_UART_PORT && id <= IDC_UART_STOP_BITS) Lists_FillPortSettings(page);
}

}  // namespace

INT_PTR CALLBACK Page_Proc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      // The main dialog is two levels up when the page is created. The page moves there before it
      // is positioned, because a child's coordinates count from its parent.
      HWND main = GetParent(GetParent(page));
      SetParent(page, main);
      SetWindowPos(page, HWND_TOP, 10, 30, 0, 0, SWP_NOSIZE);
      if (lparam == PAGE_USB) init_usb(page);
      if (lparam == PAGE_UART) init_uart(page);
      return TRUE;
    }
    case WM_COMMAND: command(page, LOWORD(wparam), HIWORD(wparam)); return TRUE;
    case WM_DEVICECHANGE:
      // Only the USB page refreshes its list; the UART page accepts the message and does nothing.
      if (page == g_usb_page) Lists_FillDevices(page);
      return TRUE;
    default: return FALSE;
  }
}
