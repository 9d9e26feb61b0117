/* Target image: the 80 KiB slot below the matching library's table at 0x08014000. An image that
   grows into the table fails to link. Its RAM ends below the library's window at the top of RAM.
   A template: the C preprocessor fills in the regions and sizes from flash_map.h. */
#include "flash_map.h"

MEMORY
{
  FLASH (rx)  : ORIGIN = CHIP_IMAGE_SLOT_ADDR, LENGTH = CHIP_IMAGE_SLOT_SIZE
  RAM   (rwx) : ORIGIN = CHIP_RAM_BASE, LENGTH = CHIP_FIRMWARE_RAM_SIZE
}

_stack_size = MAIN_STACK_SIZE;
_heap_size = MAIN_HEAP_SIZE;

ENTRY(Reset_Handler)

SECTIONS
{
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(.init_array .init_array.*))
    __init_array_end = .;
  } > FLASH

  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > FLASH

  . = ALIGN(4);
  _sidata = LOADADDR(.data);
  .data :
  {
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT > FLASH

  .bss (NOLOAD) :
  {
    _sbss = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM

  /* Heap_Mem and Stack_Mem, 16 KiB each, handed to the C library. */
  .heap (NOLOAD) : { . = ALIGN(8); Heap_Mem = .; __heap_base = .; end = .; . += _heap_size; __heap_limit = .; } > RAM
  .stack (NOLOAD) : { . = ALIGN(8); Stack_Mem = .; . += _stack_size; __initial_sp = .; } > RAM

  /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}
