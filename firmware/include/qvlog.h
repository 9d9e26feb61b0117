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

// Build-time log level (LOCKFIRM_LOG_LEVEL): lines below it are compiled out. The log shares the
// line with the host protocol, so the delivered image leaves out the debug level.
#define QVLOG_LEVEL_DEBUG 0
#define QVLOG_LEVEL_INFO 1
#define QVLOG_LEVEL_ERROR 2
#define QVLOG_LEVEL_NONE 3
#ifndef LOCKFIRM_LOG_LEVEL
#define LOCKFIRM_LOG_LEVEL QVLOG_LEVEL_DEBUG
#endif
#define QVLOG_ENABLED(level) (LOCKFIRM_LOG_LEVEL <= QVLOG_LEVEL_##level)

// A line below the level still type-checks its arguments (and keeps them used) but folds away.
#define QVLOG_AT(level, fmt, ...) \
  (QVLOG_ENABLED(level) ? lock_printf("[%s:%d]" fmt "\r\n", __func__, __LINE__, ##__VA_ARGS__) : 0)
#define QVLOGD(fmt, ...) QVLOG_AT(DEBUG, " " fmt, ##__VA_ARGS__)
#define QVLOGI(fmt, ...) QVLOG_AT(INFO, "[info] " fmt, ##__VA_ARGS__)
#define QVLOGE(fmt, ...) QVLOG_AT(ERROR, "[error] " fmt, ##__VA_ARGS__)

// Driver parameter checks.
#define assert_param(expr) ((expr) ? (void)0 : assert_failed(__FILE__, __LINE__))
