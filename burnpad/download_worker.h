// The download workers: one thread per Download click takes one chip through open,
// authenticate, download, verify, optionally DisBoot, close, reporting on the page's bar; a
// watcher thread gives the page its buttons back when the worker has ended.
#pragma once

#include <windows.h>

#include <cstdint>

#include "plugwick.h"
#include "serwick.h"

// Bound once, the first time their page is initialised, and kept for the life of the process.
extern const UART_FUN_LIST* g_uart_table;
extern const USB_FUN_LIST* g_usb_table;
void Worker_BindUart();
void Worker_BindUsb();

// The page windows the workers read and report to.
extern HWND g_uart_page;
extern HWND g_usb_page;

// Start the page's worker and its watcher; the caller does not wait.
void Worker_StartUart();
void Worker_StartUsb();
