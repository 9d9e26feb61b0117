// Resource and control ids of the dialog tool (shared by the resource script and the code).
#pragma once

#define IDD_MAIN 101
#define IDI_BURNPAD 102
#define IDD_USB_PAGE 103
#define IDD_UART_PAGE 104

#define IDC_TAB 1001

// UART page (104)
#define IDC_UART_OPEN 1002
#define IDC_UART_PORT 1003
#define IDC_UART_BAUD 1004
#define IDC_UART_PARITY 1005
#define IDC_UART_DATA_BITS 1006
#define IDC_UART_STOP_BITS 1007
#define IDC_UART_FILE 1012
#define IDC_UART_ADDR 1013
#define IDC_UART_BROWSE 1019
#define IDC_UART_DOWNLOAD 1020
#define IDC_UART_PROGRESS 1022
#define IDC_UART_UNUSED 1023

// USB page (103)
#define IDC_USB_DEVICE 1026
#define IDC_USB_FILE 1029
#define IDC_USB_ADDR 1030
#define IDC_USB_REFRESH 1031
#define IDC_USB_BROWSE 1035
#define IDC_USB_DOWNLOAD 1036
#define IDC_USB_PROGRESS 1038

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
