/* A tiny image with known frames for the stack report: a handler table called through a
 * pointer, an interrupt handler, and (with -DRECURSE) a function that calls itself. */
typedef void (*handler_fn)(void);

__attribute__((noinline)) void leaf(void) {
  volatile char buf[100];
  buf[0] = 1;
}

__attribute__((noinline)) void middle(void) {
  volatile char buf[40];
  buf[0] = 2;
  leaf();
}

__attribute__((noinline)) void big_handler(void) {
  volatile char buf[300];
  buf[0] = 3;
}

__attribute__((noinline)) void small_handler(void) { middle(); }

__attribute__((noinline)) void countdown(int n) {
  volatile char buf[16];
  buf[0] = (char)n;
  if (n > 0) countdown(n - 1);
}

const handler_fn handlers[] = {
    small_handler,
    big_handler,
};

volatile int which;

__attribute__((noinline)) void dispatch(void) { handlers[which](); }

void Reset_Handler(void) {
  dispatch();
#ifdef RECURSE
  countdown(which);
#endif
  for (;;) {
  }
}

void Tick_Handler(void) { middle(); }

extern char stack_top[];
__attribute__((section(".isr_vector"), used)) const void* const vectors[] = {stack_top, Reset_Handler, Tick_Handler};
