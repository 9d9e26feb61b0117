// Debug log on the host UART: "[function:line] " then the text and a line end.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
int lock_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void assert_failed(const char* file, int line);
#ifdef __cplusplus
}
#endif

#define QVLOGD(fmt, ...) lock_printf("[%s:%d] " fmt "\r\n", __func__, __LINE__, ##__VA_ARGS__)
#define QVLOGI(fmt, ...) lock_printf("[%s:%d][info] " fmt "\r\n", __func__, __LINE__, ##__VA_ARGS__)
#define QVLOGE(fmt, ...) lock_printf("[%s:%d][error] " fmt "\r\n", __func__, __LINE__, ##__VA_ARGS__)

// Driver parameter checks.
#define assert_param(expr) ((expr) ? (void)0 : assert_failed(__FILE__, __LINE__))
