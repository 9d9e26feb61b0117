/*
 * Reads and writes Conf.ini through the Win32 profile calls, working out its path from the
 * program's location each time. Conf_Read fills g_download and the page's edits when a page is
 * initialised; the workers read g_download later from their own threads. Conf_Save stores the
 * edits' texts.
 */
#include "conf_ini.h"

#include <cstdlib>

namespace {

constexpr const char* kSection = "CONF";
constexpr DWORD kText = 260;  // strings of up to 259 characters
constexpr const char* kDefaultKeyFile = "burnpad-key.pem";

std::string conf_path() { return Conf_ProgramDir() + "Conf.ini"; }

std::string read_string(const char* key, const char* fallback) {
  char text[kText];
  GetPrivateProfileStringA(kSection, key, fallback, text, kText, conf_path().c_str());
  return text;
}

int read_int(const char* key, int fallback) {
  return static_cast<int>(GetPrivateProfileIntA(kSection, key, fallback, conf_path().c_str()));
}

}  // namespace

Download_Settings g_download{1, 0.0, 0};

std::string Conf_ProgramDir() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A path that does not fit makes the call return MAX_PATH, and a failure returns 0; both leave
  // dir empty instead of holding a cut path.
  std::string dir(path, n < MAX_PATH ? n : 0);
  const size_t cut = dir.rfind('\\');
  return cut == std::string::npos ? std::string() : dir.substr(0, cut + 1);
}

void Conf_Read(HWND page, int file_edit, int address_edit) {
  g_download.disboot_mode = read_int("DISBOOT", 1);
  const std::string file = read_string("FILE", "");
  const std::string address = read_string("ADDR", "");
  SetDlgItemTextA(page, file_edit, file.c_str());
  SetDlgItemTextA(page, address_edit, address.c_str());
  if (read_int("TIME_CODE_EN", 0) == 1) g_download.time_code = std::atof(read_string("TIME_CODE_NUM", "1.35").c_str());
  g_download.number_code = read_int("NUM_CODE_EN", 0);
}

void Conf_Save(const char* file, const char* address) {
  const std::string path = conf_path();
  WritePrivateProfileStringA(kSection, "FILE", file, path.c_str());
  WritePrivateProfileStringA(kSection, "ADDR", address, path.c_str());
}

// A relative name is looked up beside the program; a drive-qualified or rooted path is taken as
// written, so the line can keep its key outside the tool's folder.
std::string Conf_KeyFile() {
  const std::string name = read_string("KEY_FILE", kDefaultKeyFile);
  // "D:\k.pem" and "\keys\k.pem" are returned unchanged, while "keys\k.pem" gets the program's
  // directory in front. "D:k.pem" also counts as drive-qualified.
  const bool absolute = (name.size() >= 2 && name[1] == ':') || (!name.empty() && (name[0] == '\\' || name[0] == '/'));
  return absolute ? name : Conf_ProgramDir() + name;
}
