// The stand-in matching library as its own image for the chip: the entry table the firmware reads
// at 0x08014000, and the section set-up the firmware asks for before anything else.
#include <stddef.h>
#include <stdint.h>

#include "standin_lib.h"

extern "C" {
extern uint32_t _engine_sidata[], _engine_sdata[], _engine_edata[], _engine_sbss[], _engine_ebss[];

// The library's own RAM: initialised data from its image, the rest cleared, then a fresh state.
static void engine_init_sections(void) {
  for (uint32_t *src = _engine_sidata, *dst = _engine_sdata; dst < _engine_edata;) *dst++ = *src++;
  for (uint32_t* dst = _engine_sbss; dst < _engine_ebss;) *dst++ = 0;
  binlib_init_data_bss_sections();
}

struct EngineTable {
  uint32_t magic;
  const void* entries[BINLIB_ENTRY_COUNT - 1];
  uint32_t version;
  uint32_t count;
  char name[sizeof sim::kEngineName];
};

__attribute__((section(".engine_table"), used)) const EngineTable engine_table = {
    sim::kEngineImageMagic,
    {reinterpret_cast<const void*>(&binlib_init), reinterpret_cast<const void*>(&binlib_api),
     reinterpret_cast<const void*>(&binlib_timer_isr), reinterpret_cast<const void*>(&binlib_dbg_en),
     reinterpret_cast<const void*>(&binlib_init_buffer), reinterpret_cast<const void*>(&engine_init_sections)},
    sim::kEngineImageVersion,
    BINLIB_ENTRY_COUNT,
    "stand-in matcher",
};
static_assert(offsetof(EngineTable, name) == sim::kEngineNameAddr - FUNC_TABLE_START);
}
