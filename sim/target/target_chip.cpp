// The emulated chip's core: memory map, exception model, time and idle detection around
// Unicorn. The emulator runs on the board's firmware thread; board calls that end a boot (power
// cut, restart) unwind around it, never through it.
#include "target_chip.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unordered_map>
#include <vector>

#include "board.h"
#include "chip_efm.h"
#include "chip_irq.h"
#include "chip_periph.h"
#include "flash_map.h"
#include "vendor_support.h"

namespace sim::target {
namespace {

constexpr uint32_t kRamSize = RAM_SIZE;
constexpr uint32_t kRomBase = 0x04000000u, kRomSize = 0x10000u;
// Memory-mapped peripherals served by the board's register file.
constexpr uint32_t kPeriphBase = 0x40000000u, kPeriphSize = 0x00100000u;
// Above the flash: the companion core's window and the flash information area.
constexpr uint32_t kUpperBase = CHIP_FLASH_END, kUpperSize = 0x00200000u;
// The core's private peripheral bus: ITM, SysTick, NVIC, SCB.
constexpr uint32_t kPpbBase = 0xE0000000u, kPpbSize = 0x00100000u;

// Boot-ROM flash entry points the firmware calls (Thumb addresses).
constexpr uint32_t kRomInit = EFM_ROM_INIT_ENTRY & ~1u, kRomErase = EFM_ROM_ERASE_ENTRY & ~1u,
                   kRomProgram = EFM_ROM_PROGRAM_ENTRY & ~1u, kRomPermission = 0x04005C40u,
                   kRomRecovery = 0x04005B10u;
// The last 8 KiB of the ROM window belong to the models beside the core: their scratch area, and
// the address a guest call returns to.
constexpr uint32_t kKitBase = kRomBase + 0xE000u, kGuestReturn = kRomBase + 0xF000u;

// Core registers of the PPB this model serves.
constexpr uint32_t ITM_PORT1 = 0xE0000004u;
constexpr uint32_t NVIC_ISER = 0xE000E100u, NVIC_ICER = 0xE000E180u, NVIC_ISPR = 0xE000E200u,
                   NVIC_ICPR = 0xE000E280u, NVIC_IABR = 0xE000E300u, NVIC_IPR = 0xE000E400u;
constexpr uint32_t SCB_CPUID = 0xE000ED00u, SCB_ICSR = 0xE000ED04u, SCB_VTOR = 0xE000ED08u,
                   SCB_AIRCR = 0xE000ED0Cu, SCB_SCR = 0xE000ED10u;
constexpr uint32_t kCpuId = 0x410FC241u;  // Cortex-M4 r0p1
constexpr uint32_t SCR_SLEEPDEEP = 1u << 2;
constexpr uint32_t AIRCR_KEY = 0x05FA0000u, AIRCR_SYSRESETREQ = 1u << 2;
constexpr unsigned kPriorityBits = 4;  // implemented bits of a priority byte (the high ones)
constexpr uint8_t kPriorityMask = static_cast<uint8_t>(0xFFu << (8 - kPriorityBits));

constexpr unsigned kDeviceIrqs = DEVICE_IRQ_COUNT;
constexpr unsigned kBoardGpioIrq = EPORT0_4_IRQn;  // the host board raises it itself; here the edge ports do
constexpr unsigned kTimerIrqs = (1u << PIT1_IRQn) | (1u << PIT2_IRQn);

// Exception return: extended frame (FP state stacked), thread mode, main stack.
constexpr uint32_t kExcReturn = 0xFFFFFFE9u;
constexpr uint32_t kFrameWords = 26;  // r0-r3, r12, lr, pc, xPSR, s0-s15, FPSCR, reserved
constexpr uint32_t XPSR_ALIGNED = 1u << 9;
constexpr int kExcpExceptionExit = 8;  // the emulator's code for a branch to an EXC_RETURN value
constexpr uint16_t kWfi = 0xBF30, kBranchSelf = 0xE7FE;

// A polling loop: this many reads of one register in a row, giving the same value with nothing
// else touched, let the board run to its next event (nothing the loop reads changes before).
constexpr unsigned kPollRepeats = 8;
// A main loop pass that fed the watchdog and did nothing else in fewer instructions is idle.
constexpr uint64_t kIdlePassInstructions = 2000;
constexpr uint32_t kWatchdogFeedAddr = 0x40005006u;

enum class StopReason { None, Interrupt, ExceptionReturn, Fault, Board, Callout };

std::string hex32(uint32_t v) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

}  // namespace

// One life of the chip from reset: the emulator instance, its RAM and the core's state.
class Core : public CoreAccess {
 public:
  explicit Core(TargetChip& chip) : chip_(chip), b_(chip.board_), periph_(chip.board_), ram_(kRamSize, 0) {}
  ~Core() override {
    if (uc_) uc_close(uc_);
  }
  void run();

  // CoreAccess
  uint32_t reg(int uc_reg) override;
  void set_reg(int uc_reg, uint32_t value) override;
  bool read(uint32_t addr, void* out, size_t n) override;
  bool write(uint32_t addr, const void* in, size_t n) override;
  uint32_t call(uint32_t fn, std::initializer_list<uint32_t> args) override;
  void bind_irq(unsigned irq, uint32_t handler) override { bound_[irq] = handler & ~1u; }
  uint32_t kit_area() const override { return kKitBase; }

 private:
  // Set-up
  bool open();
  void build_rom();

  // Time
  void sync();
  void skip_to_next_event();
  uint64_t cycles_until(uint64_t t_ns) const;

  // Interrupts
  void refresh_pending();
  void update_ready();
  bool take_interrupt();
  int execution_priority() const;
  int group_of(uint8_t priority) const { return priority >> (((aircr_ >> 8) & 7u) + 1); }
  void exception_entry(unsigned exception, uint32_t vector_pc);
  void exception_return();
  void wait_for_interrupt();

  // Memory
  uint32_t read32(uint32_t addr);
  void write32(uint32_t addr, uint32_t v);
  const uint8_t* code_at(uint32_t addr) const;

  // Buses
  uint64_t periph_read(uint32_t addr, unsigned size);
  void periph_write(uint32_t addr, unsigned size, uint32_t value);
  uint32_t ppb_read(uint32_t addr, unsigned size);
  void ppb_write(uint32_t addr, unsigned size, uint32_t value);
  void rom_call(uint32_t entry);
  void step(uint32_t& pc);
  void call_out(uint32_t addr);
  void note_access(uint32_t addr, uint32_t value, bool write);
  void fail(const std::string& what);
  void fault(const std::string& what, uint32_t* pc);
  template <typename F>
  void guarded(F&& f);

  static void on_code(uc_engine*, uint64_t addr, uint32_t size, void* user);
  static void on_intr(uc_engine*, uint32_t intno, void* user);
  static void on_rom(uc_engine*, uint64_t addr, uint32_t size, void* user);
  static void on_callout(uc_engine*, uint64_t addr, uint32_t size, void* user);
  static uint64_t on_periph_read(uc_engine*, uint64_t off, unsigned size, void* user);
  static void on_periph_write(uc_engine*, uint64_t off, unsigned size, uint64_t v, void* user);
  static uint64_t on_upper_read(uc_engine*, uint64_t off, unsigned size, void* user);
  static void on_upper_write(uc_engine*, uint64_t off, unsigned size, uint64_t v, void* user);
  static uint64_t on_ppb_read(uc_engine*, uint64_t off, unsigned size, void* user);
  static void on_ppb_write(uc_engine*, uint64_t off, unsigned size, uint64_t v, void* user);

  TargetChip& chip_;
  Board& b_;
  ChipPeripherals periph_;
  uc_engine* uc_ = nullptr;
  std::vector<uint8_t> ram_;
  std::vector<uint8_t> rom_;

  StopReason stop_ = StopReason::None;
  std::exception_ptr board_exception_;

  // Time: cycles executed, and how many of them the board has seen.
  uint64_t cycles_ = 0, synced_cycles_ = 0, sync_at_ = 0;
  uint64_t ns_remainder_ = 0;

  // Interrupt controller and system control block
  uint64_t enabled_ = 0, pending_ = 0;
  std::array<uint8_t, kDeviceIrqs> priority_{};
  std::vector<unsigned> active_;  // exception numbers, innermost last
  bool irq_ready_ = false;
  uint32_t vtor_ = FLASH_BASE_ADDR;
  uint32_t aircr_ = 0, scr_ = 0;
  std::unordered_map<uint32_t, uint32_t> other_ppb_;

  // Idle detection
  uint64_t accesses_ = 0;       // register accesses other than watchdog feeds
  uint64_t feed_accesses_ = 0, feed_exceptions_ = 0, feed_instructions_ = 0;
  uint32_t poll_addr_ = 0, poll_value_ = 0;
  uint64_t poll_accesses_ = 0, poll_exceptions_ = 0;
  unsigned poll_repeats_ = 0;
  bool idle_pass_ = false;
  uint32_t stop_pc_ = 0;

  // Models beside the core: interrupts they bind, guest calls in progress.
  std::unordered_map<unsigned, uint32_t> bound_;
  unsigned calls_ = 0;
  bool returned_ = false;
};

template <typename F>
void Core::guarded(F&& f) {
  if (board_exception_) return;
  try {
    f();
  } catch (...) {
    // A power cut or a restart unwinds the board's firmware thread: not through the emulator.
    board_exception_ = std::current_exception();
    stop_ = StopReason::Board;
    uc_emu_stop(uc_);
  }
}

void Core::fail(const std::string& what) {
  chip_.fault_ = what;
  b_.uart().flush_log_line();
  b_.note("core fault: " + what);
}

const uint8_t* Core::code_at(uint32_t addr) const {
  if (addr - FLASH_BASE_ADDR < FLASH_SIM_SIZE) return b_.flash().data() + (addr - FLASH_BASE_ADDR);
  if (addr - RAM_BASE_ADDR < kRamSize) return ram_.data() + (addr - RAM_BASE_ADDR);
  if (addr - kRomBase < kRomSize) return rom_.data() + (addr - kRomBase);
  return nullptr;
}

uint32_t Core::read32(uint32_t addr) {
  uint32_t v = 0;
  uc_mem_read(uc_, addr, &v, 4);
  return v;
}

void Core::write32(uint32_t addr, uint32_t v) { uc_mem_write(uc_, addr, &v, 4); }

// ---- time ----

uint64_t Core::cycles_until(uint64_t t_ns) const {
  const uint64_t now = b_.now_ns();
  if (t_ns <= now) return 1;
  const unsigned __int128 c = static_cast<unsigned __int128>(t_ns - now) * b_.sys_clock_hz() / 1000000000u;
  return c > 0 ? static_cast<uint64_t>(c < (1ull << 62) ? c : (1ull << 62)) : 1;
}

// The board catches up with the cycles executed since the last time it was told.
void Core::sync() {
  if (cycles_ > synced_cycles_) {
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(cycles_ - synced_cycles_) * 1000000000u + ns_remainder_;
    const uint32_t hz = b_.sys_clock_hz();
    synced_cycles_ = cycles_;
    ns_remainder_ = static_cast<uint64_t>(scaled % hz);
    b_.delay_ns(static_cast<uint64_t>(scaled / hz));
  }
  refresh_pending();
  sync_at_ = cycles_ + cycles_until(b_.next_due_ns());
}

// Nothing the core waits on changes before the board's next event: let it happen now.
void Core::skip_to_next_event() {
  sync();
  chip_.stats_.skips++;
  const uint64_t now = b_.now_ns(), next = b_.next_due_ns();
  b_.delay_ns(next > now ? next - now : 1);
  refresh_pending();
  sync_at_ = cycles_ + cycles_until(b_.next_due_ns());
}

// ---- interrupts ----

void Core::refresh_pending() {
  periph_.sample_inputs();
  uint64_t raised = b_.nvic().take_pending() & ~((1ull << kBoardGpioIrq) | kTimerIrqs);
  raised |= periph_.irq_lines();
  if (chip_.hooks_) raised |= chip_.hooks_->irq_lines();
  for (unsigned e : active_)
    if (e >= 16) raised &= ~(1ull << (e - 16));  // a level held during its handler pends on return
  pending_ |= raised;
  update_ready();
}

// Whether an enabled pending interrupt would preempt what runs now (PRIMASK aside).
void Core::update_ready() {
  const uint64_t ready = pending_ & enabled_;
  irq_ready_ = false;
  if (!ready) return;
  const int current = execution_priority();
  for (unsigned n = 0; n < kDeviceIrqs && !irq_ready_; n++)
    irq_ready_ = (ready >> n) & 1u && group_of(priority_[n]) < current;
}

int Core::execution_priority() const {
  int prio = 256;
  for (unsigned e : active_) prio = std::min(prio, e >= 16 ? group_of(priority_[e - 16]) : -1);
  return prio;
}

bool Core::take_interrupt() {
  if (!irq_ready_) return false;
  uint32_t primask = 0;
  uc_reg_read(uc_, UC_ARM_REG_PRIMASK, &primask);
  if (primask & 1u) return false;
  const uint64_t ready = pending_ & enabled_;
  int best = -1;
  for (unsigned n = 0; n < kDeviceIrqs; n++)
    if ((ready >> n) & 1u && (best < 0 || priority_[n] < priority_[best])) best = static_cast<int>(n);
  if (best < 0 || group_of(priority_[best]) >= execution_priority()) return false;
  pending_ &= ~(1ull << best);
  const auto bound = bound_.find(static_cast<unsigned>(best));
  exception_entry(16 + best, bound != bound_.end() ? bound->second : read32(vtor_ + 4 * (16 + best)));
  update_ready();
  return true;
}

void Core::exception_entry(unsigned exception, uint32_t vector_pc) {
  static constexpr int kCore[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                  UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};
  uint32_t frame[kFrameWords] = {};
  for (unsigned i = 0; i < 8; i++) uc_reg_read(uc_, kCore[i], &frame[i]);
  for (unsigned i = 0; i < 16; i++) uc_reg_read(uc_, UC_ARM_REG_S0 + static_cast<int>(i), &frame[8 + i]);
  uc_reg_read(uc_, UC_ARM_REG_FPSCR, &frame[24]);
  uint32_t sp = 0;
  uc_reg_read(uc_, UC_ARM_REG_SP, &sp);
  uint32_t top = sp - 4 * kFrameWords;
  frame[7] &= ~(0x1FFu | XPSR_ALIGNED);
  frame[7] |= 1u << 24;  // Thumb
  if (top & 4u) {
    top -= 4;
    frame[7] |= XPSR_ALIGNED;
  }
  uc_mem_write(uc_, top, frame, sizeof frame);
  const uint32_t lr = kExcReturn, pc = vector_pc & ~1u;
  uc_reg_write(uc_, UC_ARM_REG_SP, &top);
  uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
  uc_reg_write(uc_, UC_ARM_REG_PC, &pc);
  active_.push_back(exception);
  chip_.stats_.exceptions++;
}

void Core::exception_return() {
  if (active_.empty()) return fail("exception return in thread mode");
  active_.pop_back();
  uint32_t sp = 0;
  uc_reg_read(uc_, UC_ARM_REG_SP, &sp);
  uint32_t frame[kFrameWords];
  uc_mem_read(uc_, sp, frame, sizeof frame);
  static constexpr int kCore[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                  UC_ARM_REG_R12, UC_ARM_REG_LR};
  for (unsigned i = 0; i < 6; i++) uc_reg_write(uc_, kCore[i], &frame[i]);
  for (unsigned i = 0; i < 16; i++) uc_reg_write(uc_, UC_ARM_REG_S0 + static_cast<int>(i), &frame[8 + i]);
  uc_reg_write(uc_, UC_ARM_REG_FPSCR, &frame[24]);
  const uint32_t xpsr = frame[7] & ~(0x1FFu | XPSR_ALIGNED);
  uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
  sp += 4 * kFrameWords + ((frame[7] & XPSR_ALIGNED) ? 4 : 0);
  uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
  const uint32_t pc = frame[6] & ~1u;
  uc_reg_write(uc_, UC_ARM_REG_PC, &pc);
  refresh_pending();
}

// The core stops until an enabled interrupt is pending (masked or not). With SLEEPDEEP it is the
// chip's sleep: in stop mode the high-speed clock, and with it the periodic timers, halt.
void Core::wait_for_interrupt() {
  chip_.stats_.wfi++;
  const bool deep = scr_ & SCR_SLEEPDEEP;
  sync();
  if (deep) {
    chip_.stats_.deep_sleeps++;
    b_.uart().flush_log_line();
    b_.note("sleep");
    if (periph_.stop_mode()) periph_.halt_timers(true);
  }
  while (!(pending_ & enabled_)) skip_to_next_event();
  if (deep) {
    periph_.halt_timers(false);
    b_.note("wake");
  }
}

// ---- buses ----

void Core::note_access(uint32_t addr, uint32_t value, bool write) {
  accesses_++;
  if (write || addr != poll_addr_ || value != poll_value_ || accesses_ != poll_accesses_ + 1 ||
      chip_.stats_.exceptions != poll_exceptions_) {
    poll_repeats_ = 0;
  } else if (++poll_repeats_ >= kPollRepeats) {
    skip_to_next_event();
  }
  poll_addr_ = write ? 0 : addr;
  poll_value_ = value;
  poll_accesses_ = accesses_;
  poll_exceptions_ = chip_.stats_.exceptions;
}

uint64_t Core::periph_read(uint32_t addr, unsigned size) {
  uint64_t v = 0;
  guarded([&] {
    sync();
    v = b_.reg_read(addr, size);
    refresh_pending();
    note_access(addr, static_cast<uint32_t>(v), false);
  });
  return v;
}

void Core::periph_write(uint32_t addr, unsigned size, uint32_t value) {
  guarded([&] {
    sync();
    idle_pass_ = false;
    b_.reg_write(addr, size, value);
    refresh_pending();
    if (addr != kWatchdogFeedAddr) note_access(addr, value, true);
    if (idle_pass_) skip_to_next_event();
  });
}

uint32_t Core::ppb_read(uint32_t addr, unsigned size) {
  const uint32_t word = addr & ~3u, shift = 8 * (addr & 3u);
  uint32_t v = 0;
  if (word >= NVIC_ISER && word < NVIC_ISER + 8) {
    v = static_cast<uint32_t>(enabled_ >> (32 * ((word - NVIC_ISER) / 4)));
  } else if (word >= NVIC_ICER && word < NVIC_ICER + 8) {
    v = static_cast<uint32_t>(enabled_ >> (32 * ((word - NVIC_ICER) / 4)));
  } else if ((word >= NVIC_ISPR && word < NVIC_ISPR + 8) || (word >= NVIC_ICPR && word < NVIC_ICPR + 8)) {
    v = static_cast<uint32_t>(pending_ >> (32 * ((word & 4u) / 4)));
  } else if (word >= NVIC_IABR && word < NVIC_IABR + 8) {
    uint64_t act = 0;
    for (unsigned e : active_)
      if (e >= 16) act |= 1ull << (e - 16);
    v = static_cast<uint32_t>(act >> (32 * ((word - NVIC_IABR) / 4)));
  } else if (word >= NVIC_IPR && word < NVIC_IPR + kDeviceIrqs) {
    for (unsigned i = 0; i < 4; i++) v |= static_cast<uint32_t>(priority_[word - NVIC_IPR + i]) << (8 * i);
  } else if (word == SCB_CPUID) {
    v = kCpuId;
  } else if (word == SCB_ICSR) {
    v = active_.empty() ? 0 : active_.back();
  } else if (word == SCB_VTOR) {
    v = vtor_;
  } else if (word == SCB_AIRCR) {
    v = 0xFA050000u | (aircr_ & 0x700u);
  } else if (word == SCB_SCR) {
    v = scr_;
  } else if (word == ITM_PORT1 || word == 0xE0000000u) {
    v = 1;  // stimulus port ready
  } else {
    auto it = other_ppb_.find(word);
    v = it == other_ppb_.end() ? 0 : it->second;
  }
  v >>= shift;
  return size >= 4 ? v : v & ((1u << (8 * size)) - 1u);
}

void Core::ppb_write(uint32_t addr, unsigned size, uint32_t value) {
  const uint32_t word = addr & ~3u;
  if (word >= NVIC_IPR && word < NVIC_IPR + kDeviceIrqs) {
    for (unsigned i = 0; i < size; i++)
      priority_[addr - NVIC_IPR + i] = static_cast<uint8_t>((value >> (8 * i)) & kPriorityMask);
    return update_ready();
  }
  if (size != 4) return fail("sub-word write to core register " + std::to_string(addr));
  const uint64_t bits = static_cast<uint64_t>(value) << (32 * ((word & 4u) / 4));
  if (word >= NVIC_ISER && word < NVIC_ISER + 8) {
    enabled_ |= bits;
  } else if (word >= NVIC_ICER && word < NVIC_ICER + 8) {
    enabled_ &= ~bits;
  } else if (word >= NVIC_ISPR && word < NVIC_ISPR + 8) {
    pending_ |= bits;
  } else if (word >= NVIC_ICPR && word < NVIC_ICPR + 8) {
    pending_ &= ~bits;
  } else if (word == SCB_VTOR) {
    vtor_ = value & ~0x7Fu;
  } else if (word == SCB_AIRCR) {
    if ((value & 0xFFFF0000u) != AIRCR_KEY) return;
    aircr_ = value & 0x700u;
    if (value & AIRCR_SYSRESETREQ) guarded([&] { sync(), b_.restart(); });
  } else if (word == SCB_SCR) {
    scr_ = value & 0x16u;
  } else if (word == ITM_PORT1) {
    b_.uart().send_mark(value != 0);  // the port brackets each send for a trace probe
  } else {
    other_ppb_[word] = value;
  }
  update_ready();
}

void Core::rom_call(uint32_t entry) {
  guarded([&] {
    sync();
    uint32_t r0 = 0, r1 = 0, r2 = 0;
    uc_reg_read(uc_, UC_ARM_REG_R0, &r0);
    uc_reg_read(uc_, UC_ARM_REG_R1, &r1);
    uc_reg_read(uc_, UC_ARM_REG_R2, &r2);
    uint32_t result = 0;
    if (entry == kRomInit) {
      EFM_Init(r0);
    } else if (entry == kRomPermission) {
      result = EFlash_Set_Main_Permission(static_cast<u8>(r0), static_cast<u8>(r1));
    } else if (entry == kRomErase) {
      for (uint32_t i = 0; i < r1 && result == 0; i++) result = EFlash_Page_Erase(r0 + CHIP_FLASH_PAGE_SIZE * i);
    } else if (entry == kRomProgram) {
      std::vector<uint32_t> words(r1);
      if (r1 && uc_mem_read(uc_, r2, words.data(), 4 * r1) != UC_ERR_OK) result = 2;
      if (result == 0) result = EFlash_Bulk_Program(r0, r1, words.data());
    } else if (entry == kRomRecovery) {
      EFlash_Recovery_to_Boot();
    }
    uc_reg_write(uc_, UC_ARM_REG_R0, &result);
  });
}

// ---- hooks ----

// Every instruction, before it executes: a stop asked here is exact (the instruction has not run
// and the PC is its address), so interrupts are taken between instructions as on the core.
void Core::on_code(uc_engine* uc, uint64_t addr, uint32_t size, void* user) {
  Core& c = *static_cast<Core*>(user);
  if (c.stop_ != StopReason::None) return;
  if (c.irq_ready_) {
    uint32_t primask = 0;
    uc_reg_read(uc, UC_ARM_REG_PRIMASK, &primask);
    if (!(primask & 1u)) {
      c.stop_ = StopReason::Interrupt;
      uc_emu_stop(uc);
      return;
    }
  }
  c.cycles_++;
  c.chip_.stats_.instructions++;
  if (size == 2) {
    const uint8_t* p = c.code_at(static_cast<uint32_t>(addr));
    if (p && (p[0] | p[1] << 8) == kBranchSelf) return c.guarded([&] { c.skip_to_next_event(); });
  }
  if (c.cycles_ >= c.sync_at_) c.guarded([&] { c.sync(); });
}

// Whatever else asked the emulator to stop, an exception return or a fault has happened and is
// handled first: a stop requested earlier does not always take effect at once.
void Core::on_intr(uc_engine* uc, uint32_t intno, void* user) {
  Core& c = *static_cast<Core*>(user);
  if (c.stop_ == StopReason::Board) return;
  c.stop_ = intno == kExcpExceptionExit ? StopReason::ExceptionReturn : StopReason::Fault;
  if (c.stop_ == StopReason::Fault) c.chip_.fault_ = "exception " + std::to_string(intno);
  uc_emu_stop(uc);
}

void Core::on_rom(uc_engine*, uint64_t addr, uint32_t, void* user) {
  static_cast<Core*>(user)->rom_call(static_cast<uint32_t>(addr));
}

// A model's entry point or a guest call's return: handled outside the emulator, which may run
// guest code again from there.
void Core::on_callout(uc_engine* uc, uint64_t addr, uint32_t, void* user) {
  Core& c = *static_cast<Core*>(user);
  if (c.stop_ != StopReason::None) return;
  c.stop_ = StopReason::Callout;
  c.stop_pc_ = static_cast<uint32_t>(addr);
  uc_emu_stop(uc);
}

uint64_t Core::on_periph_read(uc_engine*, uint64_t off, unsigned size, void* user) {
  return static_cast<Core*>(user)->periph_read(kPeriphBase + static_cast<uint32_t>(off), size);
}
void Core::on_periph_write(uc_engine*, uint64_t off, unsigned size, uint64_t v, void* user) {
  static_cast<Core*>(user)->periph_write(kPeriphBase + static_cast<uint32_t>(off), size, static_cast<uint32_t>(v));
}
uint64_t Core::on_upper_read(uc_engine*, uint64_t off, unsigned size, void* user) {
  return static_cast<Core*>(user)->periph_read(kUpperBase + static_cast<uint32_t>(off), size);
}
void Core::on_upper_write(uc_engine*, uint64_t off, unsigned size, uint64_t v, void* user) {
  static_cast<Core*>(user)->periph_write(kUpperBase + static_cast<uint32_t>(off), size, static_cast<uint32_t>(v));
}
uint64_t Core::on_ppb_read(uc_engine*, uint64_t off, unsigned size, void* user) {
  return static_cast<Core*>(user)->ppb_read(kPpbBase + static_cast<uint32_t>(off), size);
}
void Core::on_ppb_write(uc_engine*, uint64_t off, unsigned size, uint64_t v, void* user) {
  static_cast<Core*>(user)->ppb_write(kPpbBase + static_cast<uint32_t>(off), size, static_cast<uint32_t>(v));
}

// ---- set-up and the run loop ----

// The ROM: undefined instructions everywhere except "bx lr" at the entry points it serves.
void Core::build_rom() {
  rom_.assign(kRomSize, 0);
  for (size_t i = 0; i < rom_.size(); i += 2) {
    rom_[i] = 0xFE;  // udf #254
    rom_[i + 1] = 0xDE;
  }
  for (uint32_t entry : {kRomInit, kRomErase, kRomProgram, kRomPermission, kRomRecovery}) {
    rom_[entry - kRomBase] = 0x70;  // bx lr
    rom_[entry - kRomBase + 1] = 0x47;
  }
}

bool Core::open() {
  build_rom();
  if (chip_.hooks_) chip_.hooks_->boot(*this);
  if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_) != UC_ERR_OK) return false;
  uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4);
  // The flash is read-only to code: it changes only through the ROM routines.
  bool ok = uc_mem_map_ptr(uc_, FLASH_BASE_ADDR, FLASH_SIM_SIZE, UC_PROT_READ | UC_PROT_EXEC, b_.flash().data()) ==
                UC_ERR_OK &&
            uc_mem_map_ptr(uc_, RAM_BASE_ADDR, kRamSize, UC_PROT_ALL, ram_.data()) == UC_ERR_OK &&
            uc_mem_map_ptr(uc_, kRomBase, kRomSize, UC_PROT_READ | UC_PROT_EXEC, rom_.data()) == UC_ERR_OK &&
            uc_mmio_map(uc_, kPeriphBase, kPeriphSize, on_periph_read, this, on_periph_write, this) == UC_ERR_OK &&
            uc_mmio_map(uc_, kUpperBase, kUpperSize, on_upper_read, this, on_upper_write, this) == UC_ERR_OK &&
            uc_mmio_map(uc_, kPpbBase, kPpbSize, on_ppb_read, this, on_ppb_write, this) == UC_ERR_OK;
  uc_hook h;
  ok = ok && uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), this, 1, 0) == UC_ERR_OK &&
       uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(on_intr), this, 1, 0) == UC_ERR_OK;
  for (uint32_t entry : {kRomInit, kRomErase, kRomProgram, kRomPermission, kRomRecovery})
    ok = ok && uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(on_rom), this, entry, entry) == UC_ERR_OK;
  std::vector<uint32_t> callouts{kGuestReturn};
  if (chip_.hooks_) {
    const auto more = chip_.hooks_->callouts();
    callouts.insert(callouts.end(), more.begin(), more.end());
  }
  for (uint32_t a : callouts)
    ok = ok && uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(on_callout), this, a & ~1u, a & ~1u) ==
                   UC_ERR_OK;
  return ok;
}

// A fault is taken as HardFault; one while HardFault runs locks the core up: it executes nothing
// more until the board resets it or cuts its power.
void Core::fault(const std::string& what, uint32_t* pc) {
  fail(what);
  if (std::find(active_.begin(), active_.end(), 3u) != active_.end()) {
    b_.note("core lockup");
    while (!board_exception_) guarded([&] { skip_to_next_event(); });
    std::rethrow_exception(board_exception_);
  }
  exception_entry(3, read32(vtor_ + 12));
  uc_reg_read(uc_, UC_ARM_REG_PC, pc);
}

void Core::run() {
  periph_.install();
  periph_.on_watchdog_feed = [this] {
    // A main-loop pass that only fed the watchdog: the queue was empty, nothing happens until
    // the next interrupt.
    const uint64_t instr = chip_.stats_.instructions;
    if (accesses_ == feed_accesses_ && chip_.stats_.exceptions == feed_exceptions_ &&
        instr - feed_instructions_ < kIdlePassInstructions)
      idle_pass_ = true;  // acted on once the register write is done
    feed_accesses_ = accesses_;
    feed_exceptions_ = chip_.stats_.exceptions;
    feed_instructions_ = chip_.stats_.instructions;
  };
  if (!open()) return fail("cannot start the emulator");

  // Reset: the main stack pointer and the reset vector from the table at the start of flash.
  const uint32_t sp = read32(FLASH_BASE_ADDR);
  uint32_t pc = read32(FLASH_BASE_ADDR + 4);
  uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
  sync_at_ = cycles_until(b_.next_due_ns());
  for (;;) step(pc);
}

// Runs the core until it stops once, and acts on why it stopped.
void Core::step(uint32_t& pc) {
  if (take_interrupt()) uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
  stop_ = StopReason::None;
  const uc_err err = uc_emu_start(uc_, pc | 1u, 0, 0, 0);
  if (board_exception_) std::rethrow_exception(board_exception_);
  uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
  if (err != UC_ERR_OK) return fault(std::string(uc_strerror(err)) + " at pc " + hex32(pc), &pc);
  switch (stop_) {
    case StopReason::ExceptionReturn:
      exception_return();
      uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
      break;
    case StopReason::Fault:
      fault(chip_.fault_ + " at pc " + hex32(pc), &pc);
      break;
    case StopReason::Interrupt:
      // The PC the emulator stopped at: a stop asked for inside a translated block may take
      // effect an instruction or two later, and those instructions have run.
      break;
    case StopReason::Callout:
      // Entry points are reached by branches, which begin a translated block: this stop is exact.
      pc = stop_pc_;
      uc_reg_write(uc_, UC_ARM_REG_PC, &pc);
      call_out(pc);
      if (board_exception_) std::rethrow_exception(board_exception_);
      uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
      break;
    case StopReason::Board:
      break;
    case StopReason::None: {
      // The emulator returns by itself only after a WFI, with the PC past it.
      const uint8_t* p = code_at(pc - 2);
      if (p && (p[0] | p[1] << 8) == kWfi) {
        guarded([&] { wait_for_interrupt(); });
        if (board_exception_) std::rethrow_exception(board_exception_);
      }
      break;
    }
  }
}

void Core::call_out(uint32_t addr) {
  if (addr == kGuestReturn) {
    if (calls_ == 0) return fault("return to the kit's ROM with no call in progress at pc " + hex32(addr), &addr);
    returned_ = true;
    return;
  }
  sync();
  chip_.hooks_->call_out(*this, addr);
}

// ---- the models' access ----

uint32_t Core::reg(int uc_reg) {
  uint32_t v = 0;
  uc_reg_read(uc_, uc_reg, &v);
  return v;
}

void Core::set_reg(int uc_reg, uint32_t value) { uc_reg_write(uc_, uc_reg, &value); }

bool Core::read(uint32_t addr, void* out, size_t n) { return n == 0 || uc_mem_read(uc_, addr, out, n) == UC_ERR_OK; }

bool Core::write(uint32_t addr, const void* in, size_t n) {
  if (addr >= kKitBase && addr - kKitBase + n <= kKitAreaSize) {
    std::memcpy(rom_.data() + (addr - kRomBase), in, n);
    return true;
  }
  return addr - RAM_BASE_ADDR < kRamSize && n <= kRamSize - (addr - RAM_BASE_ADDR) &&
         uc_mem_write(uc_, addr, in, n) == UC_ERR_OK;
}

uint32_t Core::call(uint32_t fn, std::initializer_list<uint32_t> args) {
  static constexpr int kArgs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
  const uint32_t lr = reg(UC_ARM_REG_LR), resume = reg(UC_ARM_REG_PC);
  unsigned i = 0;
  for (uint32_t a : args)
    if (i < 4) set_reg(kArgs[i++], a);
  set_reg(UC_ARM_REG_LR, kGuestReturn | 1u);
  uint32_t pc = fn & ~1u;
  set_reg(UC_ARM_REG_PC, pc);
  calls_++;
  while (!returned_) step(pc);
  returned_ = false;
  calls_--;
  const uint32_t r0 = reg(UC_ARM_REG_R0);
  set_reg(UC_ARM_REG_LR, lr);
  set_reg(UC_ARM_REG_PC, resume);
  return r0;
}

TargetChip::TargetChip(Board& board) : board_(board) {
  board_.set_core([this] { boot(); });
}

TargetChip::~TargetChip() {
  board_.power_cycle();
  board_.set_core(nullptr);
}

void TargetChip::boot() {
  fault_.clear();
  Core core(*this);
  core.run();
}

}  // namespace sim::target
