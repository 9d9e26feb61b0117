// Runs under Wine: loads serwick.dll the way the download tool binds it (LoadLibrary and
// GetProcAddress of its one export), then programs, verifies and reads back an image over a COM
// port that the test maps to a virtual chip's pseudo-terminal.
//
//   serwick_wine_test DLL PORT IMAGE KEY_D KEY_N
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "serwick.h"

namespace {

constexpr uint32_t kAddress = 0x08000000u;
constexpr size_t kKeyBytes = 256;

// What the callbacks saw. last_percent starts at -1 so that no report at all differs from a report
// of 0 %.
struct Seen {
  int messages = 0;
  int last_percent = -1;
};

// The library hands back transfer.user as user, which is how these plain functions reach the Seen
// object in main.
void SERWICK_CALL on_message(void* user, const char*) { static_cast<Seen*>(user)->messages++; }
void SERWICK_CALL on_progress(void* user, int32_t percent) {
  static_cast<Seen*>(user)->last_percent = percent;
}

// Appends to out. An empty file still counts as read, so main checks for an empty image itself.
bool read_file(const char* path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

// Returns 1 so that callers can use it directly as the exit code; 2 is kept for bad arguments and
// unreadable input files.
int failed(const char* step, uint32_t status) {
  std::printf("%s failed: 0x%08x\n", step, static_cast<unsigned>(status));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::printf("usage: serwick_wine_test DLL PORT IMAGE KEY_D KEY_N\n");
    return 2;
  }
  std::vector<uint8_t> image, d, n;
  if (!read_file(argv[3], &image) || image.empty() || !read_file(argv[4], &d) || d.size() != kKeyBytes ||
      !read_file(argv[5], &n) || n.size() != kKeyBytes) {
    std::printf("cannot read the image or the key files\n");
    return 2;
  }

  HMODULE dll = LoadLibraryA(argv[1]);
  if (!dll) return failed("LoadLibrary", GetLastError());
  // GetProcAddress returns a generic function pointer; the step through void* avoids the
  // compiler's warning about casting between unlike function types.
  auto get_fun_list = reinterpret_cast<UART_GET_FUN_LIST>(reinterpret_cast<void*>(GetProcAddress(dll, "UART_GetFunList")));
  if (!get_fun_list) return failed("GetProcAddress(UART_GetFunList)", GetLastError());
  const UART_FUN_LIST* table = nullptr;
  const UART_FUN_LIST* again = nullptr;
  // Asks twice because the table must be one shared object: both calls have to succeed and give
  // the same non-null address.
  if (get_fun_list(&table) != 0 || get_fun_list(&again) != 0 || !table || table != again) {
    std::printf("UART_GetFunList did not hand out one table\n");
    return 1;
  }

  UART_PORT_CONFIG port{};
  port.port_name = argv[2];
  port.baud_rate = 115200;
  port.parity = 2;
  port.stop_bits = 1;
  port.data_bits = 8;
  UART_HANDLE handle = nullptr;
  uint32_t s = table->UART_Open(&port, &handle);
  if (s != 0) return failed("UART_Open", s);

  Seen seen;
  UART_TRANSFER transfer{};
  transfer.address = kAddress;
  transfer.data = image.data();
  transfer.length = static_cast<uint32_t>(image.size());
  transfer.user = &seen;
  transfer.on_message = on_message;
  transfer.on_progress = on_progress;

  // From here the port is open, so failures set rc instead of returning, and each path reaches
  // UART_Close and FreeLibrary below.
  int rc = 0;
  std::vector<uint8_t> back(image.size(), 0);
  // Carries no callbacks, so the counts in seen come from the download and the verification alone.
  UART_TRANSFER read_back{};
  read_back.address = kAddress;
  read_back.data = back.data();
  read_back.length = static_cast<uint32_t>(back.size());
  // Each step runs only if the one before it returned 0, and s keeps the status of the step that
  // failed. The final comparisons therefore run only after a complete read-back.
  if ((s = table->UART_Authenticate(handle, d.data(), kKeyBytes, n.data(), kKeyBytes)) != 0) {
    rc = failed("UART_Authenticate", s);
  } else if ((s = table->UART_Download(handle, &transfer)) != 0) {
    rc = failed("UART_Download", s);
  } else if ((s = table->UART_Verify(handle, &transfer)) != 0) {
    rc = failed("UART_Verify", s);
  } else if ((s = table->UART_ReadMemory(handle, &read_back)) != 0) {
    rc = failed("UART_ReadMemory", s);
  } else if (back != image) {
    std::printf("read-back differs from the image\n");
    rc = 1;
  } else if (seen.messages != 2 || seen.last_percent != 100) {
    // Erase and program each announce themselves; programming ends at 100 %.
    std::printf("expected 2 phase texts and 100 %% at the end, saw %d and %d\n", seen.messages, seen.last_percent);
    rc = 1;
  }
  // The table's functions live in the DLL, so the handle has to be closed before the library is
  // unloaded.
  table->UART_Close(handle);
  FreeLibrary(dll);
  if (rc == 0) std::printf("programmed and verified %u bytes at 0x%08x\n", transfer.length, kAddress);
  return rc;
}
