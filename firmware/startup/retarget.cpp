// Console output: every character busy-waits on the host UART's transmit register, the same
// line that carries host frames.
#include <stdarg.h>
#include <stdio.h>

#include "qvlog.h"
#include "vendor_sci.h"

static int console_putc(int ch) {
  while (!SCI_IsTransmitRegEmpty(SCI2)) {
  }
  SCI_WriteData(SCI2, (u8)ch);
  return ch;
}

extern "C" {

int lock_printf(const char* fmt, ...) {
  char line[192];  // on the stack: interrupt handlers print too
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  if (n < 0) return n;
  const int len = n < (int)sizeof line ? n : (int)sizeof line - 1;
  for (int i = 0; i < len; i++) console_putc((unsigned char)line[i]);
  return len;
}

#if defined(LOCKFIRM_TARGET)
int fputc(int ch, FILE*) { return console_putc(ch); }
int _write(int, const char* buf, int len) {
  for (int i = 0; i < len; i++) console_putc((unsigned char)buf[i]);
  return len;
}
void _ttywrch(int) {}
void _sys_exit(int) {}
#endif

void assert_failed(const char* file, int line) {
  lock_printf("Wrong parameters value: file %s on line %d\r\n", file, line);
  for (;;) {
  }
}

}  // extern "C"
