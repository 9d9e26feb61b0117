/*
 * Fills the combo boxes of the two dialog pages and turns the serial choices back into numbers.
 * Port names come from the registry and drives from the system, while the other lists are fixed
 * GBK texts converted to wide characters. The page's controls hold the choices until
 * Lists_FillPortSettings copies them into g_port_config, so that call has to come after the lists
 * are filled and before the settings are used.
 */
#include "port_lists.h"

#include <cstdlib>
#include <cstring>

#include "gbk_text.h"
#include "resource.h"

namespace {

constexpr DWORD kRegistryText = 25;  // name and data buffers of the port enumeration

char g_port_name[MAX_PATH];

// Selects the entry that equals the text, or the first entry when none does.
void select_text(HWND combo, const char* gbk) {
  const std::wstring text = Gbk_ToWide(gbk);
  const LRESULT i = SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageW(combo, CB_SETCURSEL, i == CB_ERR ? 0 : static_cast<WPARAM>(i), 0);
}

void fill(HWND page, int id, const char* const* items, int count, const char* initial) {
  HWND combo = GetDlgItem(page, id);
  for (int i = 0; i < count; ++i) Gbk_ComboAppend(combo, items[i]);
  select_text(combo, initial);
}

// Parsing stops at the first character that is not a digit, so "1.5" gives 1 and an empty control
// gives 0.
unsigned number_of(HWND page, int id) {
  char text[32];
  GetDlgItemTextA(page, id, text, sizeof text);
  return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
}

}  // namespace

// The port name is bound to g_port_name once; later refills overwrite that buffer in place and the
// pointer stays the same.
UART_PORT_CONFIG g_port_config{g_port_name, 0, 0, 0, 0, 0, {0, 0}};

void Lists_FillSerial(HWND page) {
  // Relies on the ids from IDC_UART_PORT to IDC_UART_STOP_BITS (1003 to 1007) being consecutive
  // and all combo boxes.
  for (int id = IDC_UART_PORT; id <= IDC_UART_STOP_BITS; ++id) SendDlgItemMessageW(page, id, CB_RESETCONTENT, 0, 0);
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    HWND ports = GetDlgItem(page, IDC_UART_PORT);
    for (DWORD index = 0;; ++index) {
      char name[kRegistryText], data[kRegistryText + 1] = {};
      // RegEnumValueA overwrites both lengths with the sizes it found, so they must be reset on
      // every pass.
      DWORD name_length = kRegistryText, data_length = kRegistryText, type = 0;
      if (RegEnumValueA(key, index, name, &name_length, nullptr, &type, reinterpret_cast<BYTE*>(data), &data_length) !=
          ERROR_SUCCESS)
        break;
      // Registry strings may lack a terminator; the spare byte in data leaves room for one even
      // after a full 25 bytes.
      data[data_length] = '\0';
      SendMessageA(ports, CB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(data));
    }
    RegCloseKey(key);
    SendMessageW(ports, CB_SETCURSEL, 0, 0);
  }
  static const char* const parity[] = {"无", "奇校验", "偶校验"};
  static const char* const stop_bits[] = {"1", "1.5", "2"};
  static const char* const data_bits[] = {"6", "7", "8"};
  static const char* const baud[] = {"2400", "4800", "9600", "19200", "38400", "57600", "115200"};
  fill(page, IDC_UART_PARITY, parity, 3, "偶校验");
  fill(page, IDC_UART_STOP_BITS, stop_bits, 3, "1");
  fill(page, IDC_UART_DATA_BITS, data_bits, 3, "8");
  fill(page, IDC_UART_BAUD, baud, 7, "115200");
}

void Lists_FillPortSettings(HWND page) {
  GetDlgItemTextA(page, IDC_UART_PORT, g_port_name, sizeof g_port_name);
  g_port_config.baud_rate = number_of(page, IDC_UART_BAUD);
  // Parity is stored as the list position, not as text: 0 none, 1 odd, 2 even. Reordering the
  // parity list would change the setting.
  g_port_config.parity = static_cast<uint8_t>(SendDlgItemMessageW(page, IDC_UART_PARITY, CB_GETCURSEL, 0, 0));
  // "1.5" reads as 1: one stop bit.
  g_port_config.stop_bits = static_cast<uint8_t>(number_of(page, IDC_UART_STOP_BITS));
  g_port_config.data_bits = static_cast<uint8_t>(number_of(page, IDC_UART_DATA_BITS));
  g_port_config.config_len = 0;
}

void Lists_FillDevices(HWND page) {
  HWND list = GetDlgItem(page, IDC_USB_DEVICE);
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  char drives[MAX_PATH + 1] = {};
  const DWORD n = GetLogicalDriveStringsA(MAX_PATH, drives);
  if (n == 0 || n > MAX_PATH) return;
  // The drive strings lie back to back, each with its own terminator, and an empty string ends the
  // list.
  for (const char* d = drives; *d != '\0'; d += std::strlen(d) + 1) {
    if (GetDriveTypeA(d) != DRIVE_REMOVABLE) continue;
    // Only the letter is taken from the root: "E:\" becomes "\\.\E:".
    char path[8] = {'\\', '\\', '.', '\\', d[0], ':', '\0'};
    SendMessageA(list, CB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(path));
  }
  SendMessageW(list, CB_SETCURSEL, 0, 0);
}
