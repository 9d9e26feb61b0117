// The UART page's serial lists and port settings, and the USB page's removable-drive list.
#pragma once

#include <windows.h>

#include "serwick.h"

// Process-wide port settings, refilled from the UART page's lists.
extern UART_PORT_CONFIG g_port_config;

// Ports from HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, then parity, stop bits, data bits and baud
// rates with their initial selections.
void Lists_FillSerial(HWND page);
void Lists_FillPortSettings(HWND page);
// Removable drives as device paths "\\.\X:", in drive order; the first is selected.
void Lists_FillDevices(HWND page);
