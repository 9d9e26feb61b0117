/* DisBoot chip routine: code at its load address, entry first; scratch RAM after it, below the
 * result word. */
MEMORY
{
  STUB (rx)  : ORIGIN = 0x20002000, LENGTH = 504
  WORK (rw)  : ORIGIN = 0x20002200, LENGTH = 0xE00
}
ENTRY(disboot_entry)
SECTIONS
{
  .text : { KEEP(*(.text.entry)) *(.text*) *(.rodata*) } > STUB
  .data : { *(.data*) } > STUB
  .bss (NOLOAD) : { *(.bss*) *(COMMON) } > WORK
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) }
}
