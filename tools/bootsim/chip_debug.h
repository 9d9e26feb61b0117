// bootsim's chip under a debugger: the GDB server on the routines the boot loader executes. The
// debugger connects before the chip serves and finds it resting (registers zero, memory as the
// chip holds it); each routine then runs on a core of its own, stopping at the debugger's
// breakpoints, watchpoints and faults.
#pragma once
#include <cstdint>
#include <string>

#include "chip_core.h"
#include "chip_memory.h"
#include "gdb_server.h"

namespace bootsim {

class ChipDebugger : private sim::chip::GdbHost {
 public:
  explicit ChipDebugger(ChipMemory& memory);
  // Listens on 127.0.0.1:PORT (0: a free one, said on standard error), waits for the debugger
  // and serves it until it lets the chip go on.
  bool start(uint16_t port, std::string* error);
  sim::chip::GdbServer& server() { return server_; }

 private:
  bool flash_erase(uint32_t addr, uint32_t len) override;
  bool flash_program(uint32_t addr, std::span<const uint8_t> bytes) override;
  std::string monitor(const std::string& command) override;

  ChipMemory& memory_;
  sim::chip::ChipCore resting_;
  sim::chip::GdbServer server_{*this};
};

}  // namespace bootsim
