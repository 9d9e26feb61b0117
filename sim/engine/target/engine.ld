/* The matching library's image: its entry table at 0x08014000, code up to the board record at
   0x08022000, and a RAM window of its own at the top of RAM, above everything the firmware links.
   A template: the C preprocessor fills in the regions from chip_memmap.h. */
#include "chip_memmap.h"

MEMORY
{
  FLASH (rx)  : ORIGIN = CHIP_ENGINE_ADDR, LENGTH = CHIP_ENGINE_SIZE
  RAM   (rwx) : ORIGIN = CHIP_ENGINE_RAM_ADDR, LENGTH = CHIP_ENGINE_RAM_SIZE
}

SECTIONS
{
  .engine_table : { KEEP(*(.engine_table)) } > FLASH
  .text : { *(.text .text.*) *(.rodata .rodata.*) . = ALIGN(4); } > FLASH
  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > FLASH
  . = ALIGN(4);
  _engine_sidata = LOADADDR(.data);
  .data : { _engine_sdata = .; *(.data .data.*) . = ALIGN(4); _engine_edata = .; } > RAM AT > FLASH
  .bss (NOLOAD) : { _engine_sbss = .; *(.bss .bss.* COMMON) . = ALIGN(4); _engine_ebss = .; } > RAM
  /DISCARD/ : { *(.ARM.attributes) *(.comment) *(.init_array*) }
}
