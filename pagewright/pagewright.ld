/* Flash algorithm image: linked at 0 and loaded by the debugger anywhere in RAM. Code and
   constants in PrgCode, then PrgData (reached through the static base in r9), then the device
   description, which the debugger reads from the file. */
ENTRY(Init)

SECTIONS
{
  PrgCode 0 : ALIGN(4)
  {
    KEEP(*(.text .text.*))
    *(.rodata .rodata.*)
    . = ALIGN(4);
  }

  /* The algorithm keeps no data: the single zero word keeps the section present for loaders,
     and keeping the (empty) .data inputs makes it writable as loaders expect. A GOT or any
     variable would land here and trip the size check below. */
  PrgData : ALIGN(4)
  {
    *(.got .got.*)
    KEEP(*(.data .data.*))
    *(.bss .bss.* COMMON)
    LONG(0)
  }

  DevDscr : ALIGN(4)
  {
    KEEP(*(DevDscr))
  }

  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .init .fini .init_array* .fini_array*) }
}

ASSERT(SIZEOF(PrgData) == 4, "pagewright: PrgData must hold only its zero word")
ASSERT(SIZEOF(DevDscr) == 4256, "pagewright: DevDscr must hold exactly the FlashDevice record")
