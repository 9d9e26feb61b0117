// Conf.ini beside the program, section "CONF": the download settings and the two edits'
// texts. Only FILE and ADDR are ever written.
#pragma once

#include <windows.h>

#include <string>

struct Download_Settings {
  int disboot_mode;  // 2 runs DisBoot after a verified download
  double time_code;  // handed to the USB library; 0 when disabled
  int number_code;   // 1 enables the USB library's number code
};

// Process-wide, refilled on every page initialisation.
extern Download_Settings g_download;

// The program file's directory, with its trailing backslash.
std::string Conf_ProgramDir();
// Reads the settings and writes FILE and ADDR into the page's file and address edits.
void Conf_Read(HWND page, int file_edit, int address_edit);
void Conf_Save(const char* file, const char* address);
// The PEM file holding the tool's key pair: "KEY_FILE" (read only), beside the program.
std::string Conf_KeyFile();
