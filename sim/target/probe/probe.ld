/* The core probe: a vector table at the start of flash, its RAM at the start of RAM, the stack
   at the top of that. A template: the C preprocessor fills in the bases from chip_memmap.h. */
#include "chip_memmap.h"

MEMORY
{
  FLASH (rx)  : ORIGIN = CHIP_FLASH_BASE, LENGTH = 16K
  RAM   (rwx) : ORIGIN = CHIP_RAM_BASE, LENGTH = 16K
}
probe_stack_top = ORIGIN(RAM) + LENGTH(RAM);
ENTRY(probe_reset)
SECTIONS
{
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH
  .text : { *(.text .text.*) *(.rodata .rodata.*) } > FLASH
  .bss (NOLOAD) : { *(.bss .bss.* COMMON) } > RAM
  /DISCARD/ : { *(.ARM.attributes) *(.comment) *(.data .data.*) }
}
