// Never returns: the boot loader has to stop it.
void entry(void) {
  for (;;) __asm__ volatile("");
}
