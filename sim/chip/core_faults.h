// The Cortex-M4's fault facts the emulated core needs: the fault status bits of the System
// Control Block, which exception each one belongs to and its name, the Thumb IT state's
// arithmetic, and the few instructions the emulator itself does not check (alignment that the
// core always demands, division by zero).
#pragma once
#include <cstdint>
#include <string>

namespace sim::chip {

// Configurable Fault Status Register: MemManage (bits 0-7), BusFault (8-15), UsageFault (16-31).
namespace cfsr {
constexpr uint32_t IACCVIOL = 1u << 0, DACCVIOL = 1u << 1, MUNSTKERR = 1u << 3, MSTKERR = 1u << 4,
                   MMARVALID = 1u << 7;
constexpr uint32_t IBUSERR = 1u << 8, PRECISERR = 1u << 9, IMPRECISERR = 1u << 10, UNSTKERR = 1u << 11,
                   STKERR = 1u << 12, BFARVALID = 1u << 15;
constexpr uint32_t UNDEFINSTR = 1u << 16, INVSTATE = 1u << 17, INVPC = 1u << 18, NOCP = 1u << 19,
                   UNALIGNED = 1u << 24, DIVBYZERO = 1u << 25;
}  // namespace cfsr
// HardFault Status Register.
namespace hfsr {
constexpr uint32_t VECTTBL = 1u << 1, FORCED = 1u << 30, DEBUGEVT = 1u << 31;
}

// Exception numbers.
constexpr unsigned kNmi = 2, kHardFault = 3, kMemManage = 4, kBusFault = 5, kUsageFault = 6, kSvCall = 11;

// One fault as the core detects it: its status bit (a CFSR bit, or an HFSR bit for the faults
// that are HardFaults from the start), the instruction it belongs to and what it accessed.
struct CoreFault {
  uint32_t cfsr = 0;  // one bit of cfsr::
  uint32_t hfsr = 0;  // hfsr::VECTTBL or hfsr::DEBUGEVT for a fault that is a HardFault itself
  uint32_t pc = 0;    // the faulting instruction (a fetch fault: the address fetched)
  // Where the handler returns to: the faulting instruction, or for an imprecise fault the one
  // the core had reached when the write failed.
  uint32_t return_pc = 0;
  uint32_t address = 0;  // the data address, for MMFAR/BFAR or the report
  bool has_address = false;
  bool write = false;
  bool svc = false;  // an SVC that cannot be taken: no status bit but HardFault's FORCED
};

// MemManage, BusFault or UsageFault for a CFSR bit; HardFault for an HFSR one.
unsigned fault_exception(const CoreFault& f);
const char* exception_name(unsigned exception);
// "imprecise data bus error writing 0x50000000"
std::string fault_reason(const CoreFault& f);

// The execute-only regions of the default memory map: a fetch there is a MemManage fault even
// without an MPU (peripheral, device and system regions).
bool execute_never(uint32_t addr);

// Thumb: the length of the instruction whose first halfword is HW1.
inline unsigned thumb_size(uint16_t hw1) { return (hw1 >> 11) >= 0x1D ? 4 : 2; }
// An IT instruction (not a hint: its mask is not zero).
inline bool is_it(uint16_t hw1) { return (hw1 & 0xFF00) == 0xBF00 && (hw1 & 0x000F) != 0; }
// ITSTATE for the instruction after one with ITSTATE S; 0 once the block is done.
inline uint8_t it_advance(uint8_t s) {
  return (s & 0x07) == 0 ? 0 : static_cast<uint8_t>((s & 0xE0) | ((s << 1) & 0x1F));
}
// ITSTATE in the xPSR's IT fields (bits 26:25 and 15:10) and back.
inline uint32_t it_to_xpsr(uint8_t s) { return (uint32_t{s} & 3u) << 25 | (uint32_t{s} >> 2) << 10; }
inline uint8_t it_from_xpsr(uint32_t x) { return static_cast<uint8_t>(((x >> 25) & 3u) | ((x >> 10) & 0x3Fu) << 2); }
constexpr uint32_t kXpsrIt = 0x0600FC00u;

// For a 32-bit instruction HW1:HW2 that accesses memory with word alignment whatever
// CCR.UNALIGN_TRP says (LDM, STM, LDRD, STRD, VLDR, VSTR, VLDM, VSTM): the base register, whose
// low bits decide (every offset is a multiple of 4). -1 for any other instruction, and for the
// PC- and SP-based forms, which are aligned by construction.
int word_aligned_base(uint16_t hw1, uint16_t hw2);
// The same for a 16-bit instruction (LDM, STM).
inline int word_aligned_base16(uint16_t hw1) { return (hw1 & 0xF000) == 0xC000 ? (hw1 >> 8) & 7 : -1; }
// SDIV or UDIV: the divisor register; -1 otherwise.
inline int divisor_register(uint16_t hw1, uint16_t hw2) {
  return (hw1 & 0xFFD0) == 0xFB90 && (hw2 & 0xF0F0) == 0xF0F0 ? hw2 & 0xF : -1;
}

}  // namespace sim::chip
