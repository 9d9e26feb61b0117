/*
 * Turns a recorded fault into the exception that takes it and into words for a report, and decodes
 * which 32-bit Thumb instructions demand word alignment. The functions keep no state and depend on
 * their arguments alone. fault_exception sorts by bit ranges while fault_reason compares whole
 * registers, so both rely on a CoreFault carrying a single status bit.
 */
#include "core_faults.h"

#include <cstdio>

namespace sim::chip {

// The order matters: an SVC or HFSR fault is settled before the CFSR is looked at. PRECISERR, bit
// 9, falls in 0xFF00 and gives BusFault. With no bit set at all the result is UsageFault.
unsigned fault_exception(const CoreFault& f) {
  if (f.svc) return kSvCall;
  if (f.hfsr) return kHardFault;
  if (f.cfsr & 0xFFu) return kMemManage;
  if (f.cfsr & 0xFF00u) return kBusFault;
  return kUsageFault;
}

const char* exception_name(unsigned exception) {
  switch (exception) {
    case kNmi: return "NMI";
    case kHardFault: return "HardFault";
    case kMemManage: return "MemManage";
    case kBusFault: return "BusFault";
    case kUsageFault: return "UsageFault";
    case kSvCall: return "SVCall";
    default: return exception >= 16 ? "interrupt" : "exception";
  }
}

std::string fault_reason(const CoreFault& f) {
  const char* what = f.svc ? "SVC where SVCall cannot preempt" : "fault";
  if (f.hfsr == hfsr::VECTTBL) what = "vector table read";
  if (f.hfsr == hfsr::DEBUGEVT) what = "breakpoint";
  // Matches the whole register, so a value with two bits set keeps the text chosen above.
  switch (f.cfsr) {
    case cfsr::IACCVIOL: what = "instruction access violation"; break;
    case cfsr::DACCVIOL: what = "data access violation"; break;
    case cfsr::MUNSTKERR: what = "access violation unstacking"; break;
    case cfsr::MSTKERR: what = "access violation stacking"; break;
    case cfsr::IBUSERR: what = "instruction bus error"; break;
    case cfsr::PRECISERR: what = "precise data bus error"; break;
    case cfsr::IMPRECISERR: what = "imprecise data bus error"; break;
    case cfsr::UNSTKERR: what = "bus error unstacking"; break;
    case cfsr::STKERR: what = "bus error stacking"; break;
    case cfsr::UNDEFINSTR: what = "undefined instruction"; break;
    case cfsr::INVSTATE: what = "invalid state: not Thumb"; break;
    case cfsr::INVPC: what = "invalid EXC_RETURN"; break;
    case cfsr::NOCP: what = "no coprocessor"; break;
    case cfsr::UNALIGNED: what = "unaligned access"; break;
    case cfsr::DIVBYZERO: what = "divide by zero"; break;
    default: break;
  }
  std::string s = what;
  if (f.has_address) {
    char at[32];
    std::snprintf(at, sizeof at, " %s 0x%08x", f.write ? "writing" : "reading", f.address);
    s += at;
  }
  return s;
}

// 0x5FFFFFFF is execute-never, 0x60000000 to 0x9FFFFFFF is not, and from 0xA0000000 up everything
// is.
bool execute_never(uint32_t addr) { return (addr >= 0x40000000u && addr < 0x60000000u) || addr >= 0xA0000000u; }

// HW1 0xE890 is LDM on r0, 0xE9D0 is LDRD on r0, and 0xED91 with HW2 0x0A00 is VLDR on r1: they
// give 0, 0 and 1. In each form the base register is the low four bits of HW1.
int word_aligned_base(uint16_t hw1, uint16_t hw2) {
  int rn = -1;
  if ((hw1 & 0xFE40) == 0xE800 && ((hw1 >> 7) & 3u) != 0 && ((hw1 >> 7) & 3u) != 3) {
    rn = hw1 & 0xF;  // LDM/STM increment after, decrement before
  } else if ((hw1 & 0xFE40) == 0xE840 && (hw1 & 0x0120) != 0) {
    rn = hw1 & 0xF;  // LDRD/STRD (immediate): not the exclusives, which have P = W = 0
  } else if ((hw1 & 0xEE00) == 0xEC00 && (hw2 & 0x0E00) == 0x0A00 && (hw1 & 0x01A0) != 0) {
    rn = hw1 & 0xF;  // VLDR/VSTR/VLDM/VSTM: not the two-register moves, which have P = U = W = 0
  }
  return rn == 13 || rn == 15 ? -1 : rn;
}

}  // namespace sim::chip
