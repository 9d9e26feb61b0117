/*
 * Gives a GDB server access to the chip's memory. A resting core maps the same flash and RAM bytes
 * as ChipMemory, and the flash overrides change them through ChipMemory's own erase and store.
 */
#include "chip_debug.h"

#include <cstdio>

namespace bootsim {

ChipDebugger::ChipDebugger(ChipMemory& memory) : memory_(memory) {
  resting_.map_flash(memory.flash().data(), kFlashSize);
  resting_.map_ram(memory.ram().data(), kRamSize);
}

bool ChipDebugger::start(uint16_t port, std::string* error) {
  if (!server_.listen(port, error)) return false;
  std::fprintf(stderr, "bootsim: waiting for the debugger on 127.0.0.1:%u\n", server_.port());
  if (!server_.accept(error)) return false;
  // The resting core goes in before halted, which then has a core to work on.
  server_.set_core(&resting_);
  server_.halted();
  return true;
}

bool ChipDebugger::flash_erase(uint32_t addr, uint32_t len) {
  for (uint32_t a = addr & ~(kFlashPage - 1); a < addr + len; a += kFlashPage)
    if (!memory_.erase_page(a)) return false;
  return true;
}

bool ChipDebugger::flash_program(uint32_t addr, std::span<const uint8_t> bytes) {
  // store would also accept RAM, hence the region check.
  return ChipMemory::region_of(addr, static_cast<uint32_t>(bytes.size())) == Region::flash && memory_.store(addr, bytes);
}

std::string ChipDebugger::monitor(const std::string& command) {
  return "bootsim has no monitor commands (" + command + ")\n";
}

}  // namespace bootsim
