// The stand-in matching library on the host board: its image flashed at 0x08014000 and its entry
// table registered with the board at every chip reset.
#include "standin_engine.h"

#include "board.h"
#include "standin_lib.h"

namespace sim {
namespace {

constexpr uint32_t kEntryCodeBase = FUNC_TABLE_START + 0x100;

// Table entries in the order of the library's entry table; entry 0 is the magic.
void install(Board& b) {
  uint32_t words[BINLIB_ENTRY_COUNT + 2];
  b.flash().read(FUNC_TABLE_START, words, sizeof words);
  if (words[0] != kEngineImageMagic || words[BINLIB_ENTRY_COUNT + 1] != BINLIB_ENTRY_COUNT) {
    b.set_engine_table({});
    return;
  }
  b.set_engine_table({
      kEngineImageMagic,
      reinterpret_cast<uintptr_t>(&binlib_init),
      reinterpret_cast<uintptr_t>(&binlib_api),
      reinterpret_cast<uintptr_t>(&binlib_timer_isr),
      reinterpret_cast<uintptr_t>(&binlib_dbg_en),
      reinterpret_cast<uintptr_t>(&binlib_init_buffer),
      reinterpret_cast<uintptr_t>(&binlib_init_data_bss_sections),
  });
}

// Every chip reset: the library's RAM is gone and the table is what the flash now holds.
PeripheralRegistration engine_reg("engine", [](Board& b) {
  binlib_init_data_bss_sections();
  install(b);
});

}  // namespace

void engine_flash_standin(Board& board) {
  uint32_t words[BINLIB_ENTRY_COUNT + 2];
  words[0] = kEngineImageMagic;
  for (uint32_t i = 1; i < BINLIB_ENTRY_COUNT; i++) words[i] = kEntryCodeBase + 0x40 * (i - 1) + 1;  // Thumb
  words[BINLIB_ENTRY_COUNT] = kEngineImageVersion;
  words[BINLIB_ENTRY_COUNT + 1] = BINLIB_ENTRY_COUNT;
  board.flash().write_raw(FUNC_TABLE_START, words, sizeof words);
  board.flash().write_raw(kEngineNameAddr, kEngineName, sizeof kEngineName);
  install(board);
}

}  // namespace sim
