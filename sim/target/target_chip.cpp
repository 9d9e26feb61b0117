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
#include <optional>
#include <unordered_map>
#include <vector>

#include "board.h"
#include "chip_core.h"
#include "chip_irq.h"
#include "chip_periph.h"
#include "core_faults.h"
#include "cycle_profile.h"
#include "elf_lines.h"
#include "flash_map.h"
#include "vendor_support.h"

namespace sim::target {
using namespace sim::chip;
namespace {

constexpr uint32_t kRamSize = RAM_SIZE;
// The last 8 KiB of the ROM window belong to the models beside the core: their scratch area, and
// the address a guest call returns to.
constexpr uint32_t kKitBase = kRomBase + 0xE000u, kGuestReturn = kRomBase + 0xF000u;

// Core registers of the PPB this model serves.
constexpr uint32_t ITM_PORT1 = 0xE0000004u;
constexpr uint32_t NVIC_ISER = 0xE000E100u, NVIC_ICER = 0xE000E180u, NVIC_ISPR = 0xE000E200u,
                   NVIC_ICPR = 0xE000E280u, NVIC_IABR = 0xE000E300u, NVIC_IPR = 0xE000E400u;
constexpr uint32_t SCB_ACTLR = 0xE000E008u;
constexpr uint32_t SCB_CPUID = 0xE000ED00u, SCB_ICSR = 0xE000ED04u, SCB_VTOR = 0xE000ED08u,
                   SCB_AIRCR = 0xE000ED0Cu, SCB_SCR = 0xE000ED10u, SCB_CCR = 0xE000ED14u, SCB_SHPR1 = 0xE000ED18u,
                   SCB_SHCSR = 0xE000ED24u, SCB_CFSR = 0xE000ED28u, SCB_HFSR = 0xE000ED2Cu, SCB_DFSR = 0xE000ED30u,
                   SCB_MMFAR = 0xE000ED34u, SCB_BFAR = 0xE000ED38u, SCB_AFSR = 0xE000ED3Cu;
constexpr uint32_t kCpuId = 0x410FC241u;  // Cortex-M4 r0p1
constexpr uint32_t SCR_SLEEPDEEP = 1u << 2;
constexpr uint32_t ACTLR_DISDEFWBUF = 1u << 1;  // stores wait for the bus: their faults are precise
constexpr uint32_t CCR_RESET = 0x200u, CCR_WRITABLE = 0x31Bu;  // STKALIGN set at reset
constexpr uint32_t CCR_UNALIGN_TRP = 1u << 3, CCR_DIV_0_TRP = 1u << 4;
constexpr uint32_t SHCSR_ENABLES = 0x70000u;  // MEMFAULTENA, BUSFAULTENA, USGFAULTENA
constexpr uint32_t AIRCR_KEY = 0x05FA0000u, AIRCR_SYSRESETREQ = 1u << 2;
constexpr unsigned kPriorityBits = 4;  // implemented bits of a priority byte (the high ones)
constexpr uint8_t kPriorityMask = static_cast<uint8_t>(0xFFu << (8 - kPriorityBits));

constexpr unsigned kDeviceIrqs = DEVICE_IRQ_COUNT;
constexpr unsigned kBoardGpioIrq = EPORT0_4_IRQn;  // the host board raises it itself; here the edge ports do
constexpr unsigned kTimerIrqs = (1u << PIT1_IRQn) | (1u << PIT2_IRQn);

// Exception entry stacks the extended frame (FP state) on the main stack; EXC_RETURN says whether
// the handler returns to thread mode or to the handler it preempted.
constexpr uint32_t kExcReturnThread = 0xFFFFFFE9u, kExcReturnHandler = 0xFFFFFFE1u;
constexpr uint32_t kFrameWords = 26, kBasicFrameWords = 8;  // r0-r3, r12, lr, pc, xPSR[, s0-s15, FPSCR, reserved]
constexpr uint32_t XPSR_ALIGNED = 1u << 9, XPSR_T = 1u << 24, XPSR_IPSR = 0x1FFu;
constexpr uint32_t XPSR_FLAGS = 0xF80F0000u;  // N Z C V Q and GE
// The emulator's exception codes for the stops the core model handles itself.
constexpr uint32_t kExcpSvc = 2, kExcpExceptionExit = 8;
constexpr uint16_t kWfi = 0xBF30, kBranchSelf = 0xE7FE;

// A polling loop: this many reads of one register in a row, giving the same value with nothing
// else touched, let the board run to its next event (nothing the loop reads changes before).
constexpr unsigned kPollRepeats = 8;
// A main loop pass that fed the watchdog and did nothing else in fewer instructions is idle.
constexpr uint64_t kIdlePassInstructions = 2000;
constexpr uint32_t kWatchdogFeedAddr = 0x40005006u;

// Resume: the hooks changed the core's state, the run loop goes on from where it is now.
enum class StopReason { None, Interrupt, ExceptionReturn, Svc, Fault, Exception, Board, Callout, Debug, Resume };

// The registers an exception frame holds, in the frame's order (r0-r3, r12, lr, then with the
// FP state s0-s15 and FPSCR), and the few more an entry or return moves: for one call to the
// emulator each way.
struct FrameRegs {
  FrameRegs(const uint32_t* frame, bool fp_state) {
    static constexpr int kCore[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
    for (unsigned i = 0; i < 6; i++) add(kCore[i], &frame[i]);
    if (!fp_state) return;
    for (unsigned i = 0; i < 16; i++) add(UC_ARM_REG_S0 + static_cast<int>(i), &frame[8 + i]);
    add(UC_ARM_REG_FPSCR, &frame[24]);
  }
  void add(int id, const uint32_t* value) {
    ids[count] = id;
    values[count++] = const_cast<uint32_t*>(value);  // the emulator's batch calls take one type for both ways
  }
  int ids[26];
  void* values[26];
  int count = 0;
};

// Priority registers hold one byte per exception, of which the high bits are implemented.
uint32_t priority_word(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void set_priorities(uint8_t* p, unsigned size, uint32_t value) {
  for (unsigned i = 0; i < size; i++) p[i] = static_cast<uint8_t>((value >> (8 * i)) & kPriorityMask);
}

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
    if (started_ && chip_.debugger_) chip_.debugger_->core_gone();
  }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  void run();

  // CoreAccess
  uint32_t read_reg(int uc_reg) override;
  void write_reg(int uc_reg, uint32_t value) override;
  bool read(uint32_t addr, void* out, size_t n) override;
  bool write(uint32_t addr, const void* in, size_t n) override;
  uint32_t call(uint32_t fn, std::initializer_list<uint32_t> args) override;
  void bind_irq(unsigned irq, uint32_t handler) override { bound_[irq] = handler & ~1u; }
  uint32_t kit_area() const override { return kKitBase; }

 private:
  // Set-up
  bool open();

  // Time
  void sync();
  void skip_to_next_event();
  uint64_t cycles_until(uint64_t t_ns) const;

  // Interrupts
  void refresh_pending();
  void update_ready();
  int interrupt_to_take();
  bool take_interrupt(uint32_t return_pc);
  void enter_interrupt(unsigned irq, uint32_t return_pc);
  int execution_priority() const;
  int fault_ceiling();
  int group_of(uint8_t priority) const { return priority >> (((aircr_ >> 8) & 7u) + 1); }
  int exception_group(unsigned exception) const;
  void wait_for_interrupt();

  // The exception model: entry, return and faults
  std::optional<CoreFault> exception_entry(unsigned exception, uint32_t return_pc);
  void enter(unsigned exception, uint32_t return_pc);
  bool stack_write(uint32_t addr, const void* data, uint32_t size);
  std::optional<CoreFault> return_fault(uint32_t exc_return) const;
  void exception_return(uint32_t exc_return);
  void supervisor_call(uint32_t return_pc);
  void raise_fault(const CoreFault& f, bool forced = false);
  [[noreturn]] void lockup(const CoreFault& f, unsigned in_exception);
  std::string fault_line(const CoreFault& f, unsigned taken, bool lockup);
  void record_fault(const CoreFault& f);
  void take_snapshot();
  void restore_snapshot();
  void check_before(uint32_t addr, uint32_t size, const uint8_t* code);
  void watch_unaligned();

  // The IT state: the emulator keeps it only inside a translated block, so the core tracks it to
  // stack it with the xPSR, restore it on return and resume a stopped block where it was.
  uint8_t it_state_at(uint32_t pc) const;
  void resume_at(uint32_t pc);

  // Exceptions taken and returned from inside the emulator's hooks, where nothing on the way
  // can fault: leaving the emulator and starting it again costs more than the exception.
  bool entry_cannot_fault(unsigned exception);
  bool interrupt_in_hook(uint32_t pc);
  bool return_in_hook();
  bool svc_in_hook();
  void wfi_in_hook(uint32_t pc);
  void go_on_at(uint32_t pc);

  // Memory
  uint32_t reg(int n);
  bool read32(uint32_t addr, uint32_t* v);
  uint32_t read32(uint32_t addr);
  const uint8_t* code_at(uint32_t addr) const;
  uint32_t next_instruction(uint32_t pc) const;

  // Buses
  uint64_t periph_read(uint32_t addr, unsigned size);
  void periph_write(uint32_t addr, unsigned size, uint32_t value);
  uint32_t ppb_read(uint32_t addr, unsigned size);
  void ppb_write(uint32_t addr, unsigned size, uint32_t value);
  void rom_call(RomRoutine routine);
  void step(uint32_t& pc);
  void call_out(uint32_t addr);
  void note_access(uint32_t addr, uint32_t value, bool write);
  void fail(const std::string& what);
  template <typename F>
  void guarded(F&& f);

  static void on_code(uc_engine*, uint64_t addr, uint32_t size, void* user);
  static void on_intr(uc_engine*, uint32_t intno, void* user);
  static bool on_invalid(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t value, void* user);
  static void on_data(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t value, void* user);
  bool is_callout(uint32_t addr) const;
  void reach_callout(uint32_t addr);
  static uint64_t on_periph_read(uc_engine*, uint64_t off, unsigned size, void* user);
  static void on_periph_write(uc_engine*, uint64_t off, unsigned size, uint64_t v, void* user);
  static uint64_t on_upper_read(uc_engine*, uint64_t off, unsigned size, void* user);
  static void on_upper_write(uc_engine*, uint64_t off, unsigned size, uint64_t v, void* user);
  static uint64_t on_ppb_read(uc_engine*, uint64_t off, unsigned size, void* user);
  static void on_ppb_write(uc_engine*, uint64_t off, unsigned size, uint64_t v, void* user);

  TargetChip& chip_;
  Board& b_;
  ChipPeripherals periph_;
  ChipCore core_;
  uc_engine* uc_ = core_.uc();
  std::vector<uint8_t> ram_;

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

  // Fault state of the system control block
  uint32_t cfsr_ = 0, hfsr_ = 0, mmfar_ = 0, bfar_ = 0, shcsr_ = 0, ccr_ = CCR_RESET, actlr_ = 0;
  std::array<uint8_t, 12> shpr_{};  // priorities of exceptions 4 to 15
  std::optional<CoreFault> fault_;  // what a hook saw, taken once the emulator has stopped
  uint32_t intno_ = 0;              // the emulator's exception, for StopReason::Exception
  uint32_t insn_pc_ = 0;            // the instruction executing now
  bool reconfigure_ = false;        // a stop is wanted to change the emulator's hooks
  uc_hook unaligned_hook_ = 0;
  bool unaligned_watched_ = false;

  // The last IT instruction's block: the address after the IT and its ITSTATE there.
  uint32_t it_next_ = 0;
  uint8_t it_state_ = 0;
  // The emulator finishes the faulting instruction, and does not stop inside an IT block: it
  // runs the rest of the block before the run loop sees the fault. The core registers as they
  // were when the fault was seen are kept here and put back before the fault is taken.
  std::array<uint32_t, 16> snapshot_{};  // r0-r12, sp, lr, xPSR
  bool snapshot_taken_ = false;

  // Idle detection
  uint64_t accesses_ = 0;       // register accesses other than watchdog feeds
  uint64_t feed_accesses_ = 0, feed_exceptions_ = 0, feed_instructions_ = 0;
  uint32_t poll_addr_ = 0, poll_value_ = 0;
  uint64_t poll_accesses_ = 0, poll_exceptions_ = 0;
  unsigned poll_repeats_ = 0;
  bool idle_pass_ = false;
  uint32_t stop_pc_ = 0;
  bool started_ = false;  // the debugger was told of this core

  // Models beside the core: their entry points (and a filter of them, asked at every
  // instruction: a bit per halfword address modulo its size), interrupts they bind, guest
  // calls in progress.
  std::vector<uint32_t> callouts_;
  std::array<uint64_t, 16> callout_filter_{};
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

// What the model cannot carry on with is a fault line too, never a quiet stop.
void Core::fail(const std::string& what) {
  chip_.fault_ = "fault core: " + what;
  chip_.stats_.faults++;
  b_.uart().flush_log_line();
  b_.note(chip_.fault_);
}

const uint8_t* Core::code_at(uint32_t addr) const { return core_.code_at(addr); }

uint32_t Core::next_instruction(uint32_t pc) const {
  const uint8_t* p = code_at(pc);
  return pc + (p ? thumb_size(static_cast<uint16_t>(p[0] | p[1] << 8)) : 2);
}

uint32_t Core::reg(int n) { return core_.core_reg(n); }

// Flash, RAM and ROM words straight from their bytes (a vector, a stacked frame); the emulator's
// read for anything else.
bool Core::read32(uint32_t addr, uint32_t* v) {
  if (const uint8_t* p = code_at(addr); p && code_at(addr + 3) == p + 3) {
    std::memcpy(v, p, 4);
    return true;
  }
  return uc_mem_read(uc_, addr, v, 4) == UC_ERR_OK;
}

uint32_t Core::read32(uint32_t addr) {
  uint32_t v = 0;
  read32(addr, &v);
  return v;
}

// ---- the IT state ----

// ITSTATE of the instruction at PC: the last IT block's state, advanced over the instructions
// between its start and PC (those whose condition failed too: the emulator skips them unseen).
// 0 outside that block.
uint8_t Core::it_state_at(uint32_t pc) const {
  uint32_t at = it_next_;
  uint8_t s = it_state_;
  while (s && at < pc) {
    at = next_instruction(at);
    s = it_advance(s);
  }
  return at == pc ? s : 0;
}

// Resumes execution at PC in the IT state it has there.
void Core::resume_at(uint32_t pc) {
  uint32_t xpsr = 0;
  uc_reg_read(uc_, UC_ARM_REG_XPSR, &xpsr);
  xpsr = (xpsr & ~kXpsrIt) | it_to_xpsr(it_state_at(pc));
  uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
  const uint32_t thumb_pc = pc | 1u;  // the emulator takes bit 0 of a PC written as the Thumb state
  uc_reg_write(uc_, UC_ARM_REG_PC, &thumb_pc);
}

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

// The group priority of an exception: fixed for NMI and HardFault, set for the others.
int Core::exception_group(unsigned e) const {
  if (e >= 16) return group_of(priority_[e - 16]);
  if (e == kHardFault) return -1;
  if (e >= kMemManage) return group_of(shpr_[e - kMemManage]);
  return -2;  // NMI
}

int Core::execution_priority() const {
  int prio = 256;
  for (unsigned e : active_) prio = std::min(prio, exception_group(e));
  return prio;
}

// The priority a synchronous exception must beat: the active exceptions' and the masks' (PRIMASK
// as priority 0, FAULTMASK as -1, BASEPRI as its own).
int Core::fault_ceiling() {
  int prio = execution_priority();
  uint32_t primask = 0, faultmask = 0, basepri = 0;
  uc_reg_read(uc_, UC_ARM_REG_PRIMASK, &primask);
  uc_reg_read(uc_, UC_ARM_REG_FAULTMASK, &faultmask);
  uc_reg_read(uc_, UC_ARM_REG_BASEPRI, &basepri);
  if (basepri & kPriorityMask) prio = std::min(prio, group_of(static_cast<uint8_t>(basepri & kPriorityMask)));
  if (primask & 1u) prio = std::min(prio, 0);
  if (faultmask & 1u) prio = std::min(prio, -1);
  return prio;
}

// The device interrupt the core takes before its next instruction; -1 for none.
int Core::interrupt_to_take() {
  if (!irq_ready_) return -1;
  uint32_t primask = 0;
  uc_reg_read(uc_, UC_ARM_REG_PRIMASK, &primask);
  if (primask & 1u) return -1;
  const uint64_t ready = pending_ & enabled_;
  int best = -1;
  for (unsigned n = 0; n < kDeviceIrqs; n++)
    if ((ready >> n) & 1u && (best < 0 || priority_[n] < priority_[best])) best = static_cast<int>(n);
  if (best < 0 || group_of(priority_[best]) >= execution_priority()) return -1;
  return best;
}

bool Core::take_interrupt(uint32_t return_pc) {
  const int irq = interrupt_to_take();
  if (irq < 0) return false;
  enter_interrupt(static_cast<unsigned>(irq), return_pc);
  return true;
}

void Core::enter_interrupt(unsigned irq, uint32_t return_pc) {
  pending_ &= ~(1ull << irq);
  enter(16 + irq, return_pc);
  update_ready();
}

// ---- exceptions inside the emulator ----

// Whether EXCEPTION's entry now can fault: its frame must fit in the RAM below the stack
// pointer and its vector be a Thumb address.
bool Core::entry_cannot_fault(unsigned exception) {
  uint32_t sp = 0;
  uc_reg_read(uc_, UC_ARM_REG_SP, &sp);
  uint32_t top = sp - 4 * kFrameWords;
  if (top & 4u) top -= 4;
  if (top - RAM_BASE_ADDR >= kRamSize || kRamSize - (top - RAM_BASE_ADDR) < 4 * kFrameWords) return false;
  uint32_t vector = 0;
  const auto bound = exception >= 16 ? bound_.find(exception - 16) : bound_.end();
  if (bound != bound_.end()) return true;  // bound with the Thumb bit
  return read32(vtor_ + 4 * exception, &vector) && (vector & 1u);
}

// The code hook at PC, an interrupt due: taken here unless its entry could fault.
bool Core::interrupt_in_hook(uint32_t pc) {
  const int irq = interrupt_to_take();
  if (irq < 0 || reconfigure_ || !entry_cannot_fault(16 + static_cast<unsigned>(irq))) return false;
  enter_interrupt(static_cast<unsigned>(irq), pc);
  uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
  resume_at(pc);
  return true;
}

// The interrupt hook at an exception return: done here when it cannot fault (its frame is in
// the RAM).
bool Core::return_in_hook() {
  uint32_t pc = 0, sp = 0;
  uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
  uc_reg_read(uc_, UC_ARM_REG_SP, &sp);
  const uint32_t exc_return = pc | 1u;
  const uint32_t frame_bytes = 4 * ((exc_return & 0x10u) ? kBasicFrameWords : kFrameWords);
  if (return_fault(exc_return) || sp - RAM_BASE_ADDR >= kRamSize || kRamSize - (sp - RAM_BASE_ADDR) < frame_bytes)
    return false;
  guarded([&] { exception_return(exc_return); });  // it samples the board's interrupt lines
  if (stop_ != StopReason::None) return true;
  uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
  go_on_at(pc);
  return true;
}

// The interrupt hook at an SVC: SVCall entered here when it preempts and cannot fault.
bool Core::svc_in_hook() {
  if (exception_group(kSvCall) >= fault_ceiling() || !entry_cannot_fault(kSvCall)) return false;
  uint32_t pc = 0;
  uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
  enter(kSvCall, pc);
  uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
  go_on_at(pc);
  return true;
}

// A WFI, before the emulator runs it (it would leave the emulator): the core waits here and
// goes on past it, as the run loop would after the emulator stopped at it.
void Core::wfi_in_hook(uint32_t pc) {
  guarded([&] { wait_for_interrupt(); });
  if (stop_ == StopReason::None) go_on_at(pc + 2);
}

// What the run loop does before it starts the emulator at PC, done in a hook: a pending
// interrupt is taken, the IT state set. The emulator goes on from the PC written. What could
// fault on the way, or hooks to change, stop it before the instruction at PC (the code hook
// there takes the stop: a hook that writes the PC cannot) and the run loop does the rest.
void Core::go_on_at(uint32_t pc) {
  const int irq = interrupt_to_take();
  if (reconfigure_ || (irq >= 0 && !entry_cannot_fault(16 + static_cast<unsigned>(irq)))) {
    const uint32_t thumb_pc = pc | 1u;
    uc_reg_write(uc_, UC_ARM_REG_PC, &thumb_pc);
    stop_ = StopReason::Resume;
    return;
  }
  if (irq >= 0) {
    enter_interrupt(static_cast<unsigned>(irq), pc);
    uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
  }
  resume_at(pc);
}

// ---- the exception model ----

// Exception entry: the frame on the main stack (RETURN_PC, and the xPSR with the IT state of
// the instruction there), then the handler from the vector table, in handler mode with no IT
// state. A fault of the entry itself (stacking, vector read) is returned untaken; the core
// then stays where it was.
std::optional<CoreFault> Core::exception_entry(unsigned exception, uint32_t return_pc) {
  uint32_t frame[kFrameWords] = {};
  uint32_t xpsr = 0, sp = 0;
  {
    FrameRegs regs(frame, true);
    regs.add(UC_ARM_REG_XPSR, &xpsr);
    regs.add(UC_ARM_REG_SP, &sp);
    uc_reg_read_batch(uc_, regs.ids, regs.values, regs.count);
  }
  frame[6] = return_pc & ~1u;
  frame[7] = (xpsr & (XPSR_FLAGS | XPSR_IPSR)) | XPSR_T | it_to_xpsr(it_state_at(frame[6]));
  uint32_t top = sp - 4 * kFrameWords;
  if (top & 4u) {
    top -= 4;
    frame[7] |= XPSR_ALIGNED;
  }
  CoreFault f;
  f.pc = f.return_pc = frame[6];
  if (!stack_write(top, frame, sizeof frame)) {
    f.cfsr = cfsr::STKERR;
    return f;
  }
  uint32_t vector = 0;
  const auto bound = exception >= 16 ? bound_.find(exception - 16) : bound_.end();
  if (bound != bound_.end()) {
    vector = bound->second | 1u;
  } else if (!read32(vtor_ + 4 * exception, &vector)) {
    f.hfsr = hfsr::VECTTBL;
    return f;
  }
  const uint32_t lr = active_.empty() ? kExcReturnThread : kExcReturnHandler, pc = vector & ~1u;
  xpsr = (xpsr & XPSR_FLAGS) | XPSR_T | exception;
  uc_reg_write(uc_, UC_ARM_REG_SP, &top);
  uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
  uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
  uc_reg_write(uc_, UC_ARM_REG_PC, &pc);
  it_state_ = 0;
  active_.push_back(exception);
  chip_.stats_.exceptions++;
  if (chip_.profile_) chip_.profile_->exception_entry();
  if (!(vector & 1u)) {  // a handler address without the Thumb bit: its first instruction faults
    CoreFault invstate;
    invstate.cfsr = cfsr::INVSTATE;
    invstate.pc = invstate.return_pc = pc;
    raise_fault(invstate);
  }
  return std::nullopt;
}

// The frame goes straight into RAM where it fits there: the emulator's own write would look for
// translated code to throw away on the page at every exception entry, a tenth of a busy run.
bool Core::stack_write(uint32_t addr, const void* data, uint32_t size) {
  if (addr - RAM_BASE_ADDR < kRamSize && kRamSize - (addr - RAM_BASE_ADDR) >= size) {
    std::memcpy(ram_.data() + (addr - RAM_BASE_ADDR), data, size);
    return true;
  }
  return uc_mem_write(uc_, addr, data, size) == UC_ERR_OK;
}

// An interrupt or SVCall; if its entry faults, that fault is taken instead.
void Core::enter(unsigned exception, uint32_t return_pc) {
  if (auto f = exception_entry(exception, return_pc)) raise_fault(*f);
}

// A fault: taken as its own exception when that is enabled (SHCSR) and its priority preempts
// what runs now; otherwise escalated to HardFault (HFSR.FORCED). One that HardFault cannot
// preempt either (in HardFault or NMI, or under FAULTMASK) locks the core up. The status and
// address registers are set before the handler runs, as the core sets them.
void Core::raise_fault(const CoreFault& f, bool forced) {
  unsigned taken = forced ? kHardFault : fault_exception(f);
  if (forced) hfsr_ |= hfsr::FORCED;
  const int ceiling = fault_ceiling();
  cfsr_ |= f.cfsr;
  hfsr_ |= f.hfsr;
  if (f.has_address && f.cfsr == cfsr::DACCVIOL) {
    cfsr_ |= cfsr::MMARVALID;
    mmfar_ = f.address;
  } else if (f.has_address && f.cfsr == cfsr::PRECISERR) {
    cfsr_ |= cfsr::BFARVALID;
    bfar_ = f.address;
  }
  if (taken != kHardFault &&
      (!(shcsr_ & (1u << (16 + taken - kMemManage))) || exception_group(taken) >= ceiling)) {
    taken = kHardFault;
    hfsr_ |= hfsr::FORCED;
  }
  if (ceiling <= -1) lockup(f, active_.empty() ? kHardFault : active_.back());
  chip_.stats_.faults++;
  chip_.fault_ = fault_line(f, taken, false);
  b_.uart().flush_log_line();
  b_.note(chip_.fault_);
  if (chip_.debugger_) core_.request_halt(ChipCore::fault_signal(f), DebugStop::Fault);  // at the handler's entry
  if (auto derived = exception_entry(taken, f.return_pc)) {
    // The entry to the fault's handler faulted (its stack or its vector): that is HardFault's,
    // and once HardFault's own entry fails the core locks up.
    if (taken == kHardFault) lockup(*derived, kHardFault);
    raise_fault(*derived, true);
  }
}

// The core stops executing: it takes no interrupt and runs no instruction until the board
// resets it or cuts its power.
void Core::lockup(const CoreFault& f, unsigned in_exception) {
  cfsr_ |= f.cfsr;
  hfsr_ |= f.hfsr;
  chip_.stats_.faults++;
  chip_.stats_.lockups++;
  chip_.fault_ = fault_line(f, in_exception, true);
  b_.uart().flush_log_line();
  b_.note(chip_.fault_);
  while (!board_exception_) guarded([&] { skip_to_next_event(); });
  std::rethrow_exception(board_exception_);
}

// "fault core: BusFault (precise data bus error reading 0x50000000) at pc 0x08000124
// [store at probe.c:12], taken as HardFault: CFSR=0x00008200 HFSR=0x40000000 BFAR=0x50000000"
std::string Core::fault_line(const CoreFault& f, unsigned taken, bool lockup) {
  std::string line = "fault core: ";
  if (lockup) line += "lockup, ";
  line += ChipCore::fault_summary(f, chip_.lines_.get());
  if (lockup)
    line += " in " + std::string(exception_name(taken));
  else if (taken != fault_exception(f))
    line += ", taken as " + std::string(exception_name(taken));
  line += ": CFSR=" + hex32(cfsr_) + " HFSR=" + hex32(hfsr_);
  if (cfsr_ & cfsr::MMARVALID) line += " MMFAR=" + hex32(mmfar_);
  if (cfsr_ & cfsr::BFARVALID) line += " BFAR=" + hex32(bfar_);
  return line;
}

// A branch to an EXC_RETURN value in handler mode: the frame comes off the main stack. A value
// that does not fit the exceptions active (or asks for the process stack, which this core
// model does not keep) is the core's INVPC UsageFault; in thread mode the value is only an
// address, in the execute-never region.
std::optional<CoreFault> Core::return_fault(uint32_t exc_return) const {
  CoreFault f;
  f.pc = f.return_pc = exc_return & ~1u;
  const uint32_t kind = exc_return & 0x1Fu;
  if (active_.empty()) {
    f.cfsr = cfsr::IACCVIOL;
    return f;
  }
  const bool to_thread = kind == 0x09 || kind == 0x19, to_handler = kind == 0x01 || kind == 0x11;
  if ((exc_return | 0x1Fu) != 0xFFFFFFFFu || (!to_thread && !to_handler) || to_thread != (active_.size() == 1)) {
    f.cfsr = cfsr::INVPC;
    f.pc = insn_pc_;  // the branch that tried to return; the frame gets the value it branched to
    return f;
  }
  return std::nullopt;
}

void Core::exception_return(uint32_t exc_return) {
  if (auto bad = return_fault(exc_return)) return raise_fault(*bad);
  CoreFault f;
  f.pc = f.return_pc = exc_return & ~1u;
  const uint32_t kind = exc_return & 0x1Fu;
  const bool extended = !(kind & 0x10u);
  uint32_t sp = 0;
  uc_reg_read(uc_, UC_ARM_REG_SP, &sp);
  uint32_t frame[kFrameWords] = {};
  active_.pop_back();
  bool stacked = true;
  for (unsigned i = 0; i < (extended ? kFrameWords : kBasicFrameWords) && stacked; i++) stacked = read32(sp + 4 * i, &frame[i]);
  if (!stacked) {
    f.cfsr = cfsr::UNSTKERR;
    return raise_fault(f);
  }
  const uint32_t xpsr = (frame[7] & ~XPSR_ALIGNED) | XPSR_T;
  sp += 4 * (extended ? kFrameWords : kBasicFrameWords) + ((frame[7] & XPSR_ALIGNED) ? 4 : 0);
  const uint32_t pc = frame[6] & ~1u;
  {
    FrameRegs regs(frame, extended);
    regs.add(UC_ARM_REG_XPSR, &xpsr);
    regs.add(UC_ARM_REG_SP, &sp);
    regs.add(UC_ARM_REG_PC, &pc);
    uc_reg_write_batch(uc_, regs.ids, regs.values, regs.count);
  }
  if (chip_.profile_) chip_.profile_->exception_return();
  // The interrupted instruction resumes in the IT state the frame kept.
  it_next_ = pc;
  it_state_ = it_from_xpsr(frame[7]);
  refresh_pending();
}

// SVC: SVCall when its priority preempts, otherwise a HardFault as the core escalates it.
void Core::supervisor_call(uint32_t return_pc) {
  if (exception_group(kSvCall) < fault_ceiling()) return enter(kSvCall, return_pc);
  CoreFault f;
  f.svc = true;
  f.pc = return_pc - 2;
  f.return_pc = return_pc;
  raise_fault(f, true);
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
  if (auto* p = b_.power()) p->core(deep ? CoreState::DeepSleep : CoreState::Wfi);
  while (!(pending_ & enabled_)) skip_to_next_event();
  if (deep) {
    periph_.halt_timers(false);
    b_.note("wake");
  }
  if (auto* p = b_.power()) p->core(CoreState::Run);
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
    sync_at_ = cycles_ + cycles_until(b_.next_due_ns());  // a timer it started may be due first
    if (addr != kWatchdogFeedAddr) note_access(addr, value, true);
    if (idle_pass_) {  // the main loop spins on the chip meanwhile
      if (auto* p = b_.power()) p->core(CoreState::Spin);
      skip_to_next_event();
      if (auto* p = b_.power()) p->core(CoreState::Run);
    }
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
    v = priority_word(&priority_[word - NVIC_IPR]);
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
  } else if (word == SCB_CCR) {
    v = ccr_;
  } else if (word == SCB_ACTLR) {
    v = actlr_;
  } else if (word >= SCB_SHPR1 && word < SCB_SHPR1 + 12) {
    v = priority_word(&shpr_[word - SCB_SHPR1]);
  } else if (word == SCB_SHCSR) {
    // The enables as written; the active bits from the exceptions active now.
    v = shcsr_;
    for (unsigned e : active_) {
      if (e == kMemManage) v |= 1u << 0;
      if (e == kBusFault) v |= 1u << 1;
      if (e == kUsageFault) v |= 1u << 3;
      if (e == kSvCall) v |= 1u << 7;
    }
  } else if (word == SCB_CFSR) {
    v = cfsr_;
  } else if (word == SCB_HFSR) {
    v = hfsr_;
  } else if (word == SCB_MMFAR) {
    v = mmfar_;
  } else if (word == SCB_BFAR) {
    v = bfar_;
  } else if (word == SCB_DFSR || word == SCB_AFSR) {
    v = 0;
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
    set_priorities(&priority_[addr - NVIC_IPR], size, value);
    return update_ready();
  }
  if (word >= SCB_SHPR1 && word < SCB_SHPR1 + 12) {
    set_priorities(&shpr_[addr - SCB_SHPR1], size, value);
    return update_ready();
  }
  if (word == SCB_CFSR) {  // write one to clear; MMFSR, BFSR and UFSR may be written alone
    cfsr_ &= ~(value << (8 * (addr & 3u)));
    return;
  }
  if (size != 4) return fail("sub-word write to core register " + hex32(addr));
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
  } else if (word == SCB_CCR) {
    ccr_ = value & CCR_WRITABLE;
    reconfigure_ = static_cast<bool>(ccr_ & CCR_UNALIGN_TRP) != unaligned_watched_;
  } else if (word == SCB_ACTLR) {
    actlr_ = value & 0x307u;
  } else if (word == SCB_SHCSR) {
    shcsr_ = value & SHCSR_ENABLES;
  } else if (word == SCB_HFSR) {
    hfsr_ &= ~value;
  } else if (word == SCB_MMFAR) {
    mmfar_ = value;
  } else if (word == SCB_BFAR) {
    bfar_ = value;
  } else if (word == ITM_PORT1) {
    b_.uart().send_mark(value != 0);  // the port brackets each send for a trace probe
  } else {
    other_ppb_[word] = value;
  }
  update_ready();
}

void Core::rom_call(RomRoutine routine) {
  guarded([&] {
    sync();
    const uint32_t r0 = core_.arg(0), r1 = core_.arg(1), r2 = core_.arg(2);
    uint32_t result = 0;
    switch (routine) {
      case RomRoutine::FlashInit: EFM_Init(r0); break;
      case RomRoutine::SetPermission: result = EFlash_Set_Main_Permission(static_cast<u8>(r0), static_cast<u8>(r1)); break;
      case RomRoutine::PageErase:
        for (uint32_t i = 0; i < r1 && result == 0; i++) result = EFlash_Page_Erase(r0 + CHIP_FLASH_PAGE_SIZE * i);
        break;
      case RomRoutine::BulkProgram: {
        std::vector<uint32_t> words(r1);
        if (r1 && uc_mem_read(uc_, r2, words.data(), 4 * r1) != UC_ERR_OK) result = 2;
        if (result == 0) result = EFlash_Bulk_Program(r0, r1, words.data());
        break;
      }
      case RomRoutine::RecoveryToBoot: EFlash_Recovery_to_Boot(); break;
      case RomRoutine::BootPageErase:
      case RomRoutine::BootWordProgram: return;  // the boot loader's own, for code it runs
    }
    core_.set_reg(UC_ARM_REG_R0, result);
  });
}

// ---- hooks ----

// Every instruction, before it executes: outside an IT block a stop asked here is exact (the
// instruction has not run and the PC is its address), so interrupts are taken between
// instructions as on the core. Instructions whose condition fails inside an IT block do not
// come here.
void Core::on_code(uc_engine* uc, uint64_t addr64, uint32_t size, void* user) {
  Core& c = *static_cast<Core*>(user);
  if (c.stop_ != StopReason::None) {
    // A hook that wrote the PC cannot stop the emulator (it goes on from the PC written): the
    // stop it asked for is taken here, before the instruction there.
    uc_emu_stop(uc);
    return;
  }
  const uint32_t addr = static_cast<uint32_t>(addr64);
  bool stop = c.reconfigure_;
  if (c.irq_ready_ && !stop) {
    uint32_t primask = 0;
    uc_reg_read(uc, UC_ARM_REG_PRIMASK, &primask);
    stop = !(primask & 1u);
  }
  // Inside an IT block the emulator runs on to the block's end whatever is asked, so resuming
  // at the address asked would run the rest of the block twice: interrupts wait for its end.
  if (stop && c.it_state_at(addr)) {
    stop = false;
    c.chip_.stats_.it_deferrals++;
  }
  if (stop && c.interrupt_in_hook(addr)) return;
  if (stop) {
    c.stop_ = StopReason::Interrupt;
    c.stop_pc_ = addr;
    uc_emu_stop(uc);
    return;
  }
  // The debugger's stops wait for an IT block's end as interrupts do.
  if (c.core_.debug_armed() && !c.it_state_at(addr) && c.core_.should_stop(addr)) {
    c.stop_ = StopReason::Debug;
    c.stop_pc_ = addr;
    uc_emu_stop(uc);
    return;
  }
  const uint8_t* p = c.code_at(addr);
  if (p) {
    c.check_before(addr, size, p);
    if (c.stop_ != StopReason::None) return;
  }
  c.insn_pc_ = addr;
  c.cycles_++;
  c.chip_.stats_.instructions++;
  if (c.chip_.profile_) c.chip_.profile_->instruction(addr, size, p);
  const uint16_t hw1 = size == 2 && p ? static_cast<uint16_t>(p[0] | p[1] << 8) : 0;
  if (hw1 == kBranchSelf)
    c.guarded([&] { c.skip_to_next_event(); });
  else if (c.cycles_ >= c.sync_at_)
    c.guarded([&] { c.sync(); });
  if (c.stop_ != StopReason::None) return;
  if (hw1 == kWfi) return c.wfi_in_hook(addr);
  if (addr - kRomBase < kRomSize) c.core_.rom_reached(addr);
  if (c.stop_ == StopReason::None && c.is_callout(addr)) c.reach_callout(addr);
}

// What the emulator does not check itself, before the instruction runs: an IT instruction's
// block, the word alignment of LDM, STM, LDRD, STRD and the FP block transfers (a UsageFault
// whatever CCR says), and a division by zero when CCR.DIV_0_TRP is set.
void Core::check_before(uint32_t addr, uint32_t size, const uint8_t* p) {
  const uint16_t hw1 = static_cast<uint16_t>(p[0] | p[1] << 8);
  CoreFault f;
  f.pc = f.return_pc = addr;
  if (size == 2) {
    if (is_it(hw1)) {
      it_next_ = addr + 2;
      it_state_ = static_cast<uint8_t>(hw1 & 0xFF);
    } else if (const int rn = word_aligned_base16(hw1); rn >= 0 && (reg(rn) & 3u)) {
      f.cfsr = cfsr::UNALIGNED;
      record_fault(f);
    }
    return;
  }
  const uint16_t hw2 = static_cast<uint16_t>(p[2] | p[3] << 8);
  if (const int rn = word_aligned_base(hw1, hw2); rn >= 0 && (reg(rn) & 3u)) {
    f.cfsr = cfsr::UNALIGNED;
    record_fault(f);
  } else if (const int rm = divisor_register(hw1, hw2); rm >= 0 && (ccr_ & CCR_DIV_0_TRP) && reg(rm) == 0) {
    f.cfsr = cfsr::DIVBYZERO;
    record_fault(f);
  }
}

// A hook saw a fault: the emulator stops (before the next instruction, or past the IT block it
// is in) and the run loop takes it. The registers are kept as they are now, before the faulting
// instruction writes any (a load's destination) and before the rest of an IT block runs.
void Core::record_fault(const CoreFault& f) {
  if (stop_ == StopReason::Fault) return;  // the first one is the core's
  fault_ = f;
  stop_ = StopReason::Fault;
  uc_emu_stop(uc_);
  take_snapshot();
}

void Core::take_snapshot() {
  static constexpr int kRegs[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4,
                                    UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,
                                    UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                                    UC_ARM_REG_XPSR};
  for (unsigned i = 0; i < 16; i++) uc_reg_read(uc_, kRegs[i], &snapshot_[i]);
  snapshot_taken_ = true;
}

void Core::restore_snapshot() {
  for (unsigned i = 0; i < 13; i++) uc_reg_write(uc_, UC_ARM_REG_R0 + static_cast<int>(i), &snapshot_[i]);
  uc_reg_write(uc_, UC_ARM_REG_SP, &snapshot_[13]);
  uc_reg_write(uc_, UC_ARM_REG_LR, &snapshot_[14]);
  uint32_t xpsr = 0;
  uc_reg_read(uc_, UC_ARM_REG_XPSR, &xpsr);
  xpsr = (xpsr & ~XPSR_FLAGS) | (snapshot_[15] & XPSR_FLAGS);
  uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
  snapshot_taken_ = false;
}

// Whatever else asked the emulator to stop, an exception return or a fault has happened and is
// handled first: a stop requested earlier does not always take effect at once.
void Core::on_intr(uc_engine* uc, uint32_t intno, void* user) {
  Core& c = *static_cast<Core*>(user);
  if (c.stop_ == StopReason::Board || c.stop_ == StopReason::Fault) return;
  if (c.stop_ == StopReason::None && intno == kExcpExceptionExit && c.return_in_hook()) return;
  if (c.stop_ == StopReason::None && intno == kExcpSvc && c.svc_in_hook()) return;
  c.stop_ = intno == kExcpExceptionExit ? StopReason::ExceptionReturn
            : intno == kExcpSvc         ? StopReason::Svc
                                        : StopReason::Exception;
  c.intno_ = intno;
  uc_emu_stop(uc);
}

// An access to unmapped memory, a write to the flash or ROM, a fetch from what is not code: the
// bus answers with an error. A fetch's fault belongs to the address fetched; a data access's
// to the instruction that made it. A store goes through the write buffer (unless
// ACTLR.DISDEFWBUF, or to the strongly ordered system region), so its fault is imprecise: the
// core has moved on to the next instruction when it sees it.
bool Core::on_invalid(uc_engine*, uc_mem_type type, uint64_t addr64, int, int64_t, void* user) {
  Core& c = *static_cast<Core*>(user);
  if (c.stop_ == StopReason::Board) return false;
  const uint32_t addr = static_cast<uint32_t>(addr64);
  CoreFault f;
  if (type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT) {
    f.cfsr = execute_never(addr) ? cfsr::IACCVIOL : cfsr::IBUSERR;
    f.pc = f.return_pc = addr;
  } else {
    const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    const bool buffered = write && !(c.actlr_ & ACTLR_DISDEFWBUF) && addr < kPpbBase;
    f.cfsr = buffered ? cfsr::IMPRECISERR : cfsr::PRECISERR;
    f.pc = c.insn_pc_;
    f.return_pc = buffered ? c.next_instruction(c.insn_pc_) : c.insn_pc_;
    f.address = addr;
    f.has_address = true;
    f.write = write;
  }
  c.record_fault(f);
  return false;
}

// With CCR.UNALIGN_TRP set every data access is watched for a halfword or word one that is not
// aligned. (The access itself has been made by then; the fault is taken before the next one.)
void Core::on_data(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t, void* user) {
  Core& c = *static_cast<Core*>(user);
  if (c.stop_ != StopReason::None || size < 2 || !(addr & static_cast<uint64_t>(size - 1))) return;
  CoreFault f;
  f.cfsr = cfsr::UNALIGNED;
  f.pc = f.return_pc = c.insn_pc_;
  f.address = static_cast<uint32_t>(addr);
  f.has_address = true;
  f.write = type == UC_MEM_WRITE;
  c.record_fault(f);
}

// The data watch costs every access a call: it is on only while CCR.UNALIGN_TRP is.
void Core::watch_unaligned() {
  reconfigure_ = false;
  const bool want = ccr_ & CCR_UNALIGN_TRP;
  if (want == unaligned_watched_) return;
  if (want)
    uc_hook_add(uc_, &unaligned_hook_, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_data), this, 1, 0);
  else
    uc_hook_del(uc_, unaligned_hook_);
  unaligned_watched_ = want;
}

bool Core::is_callout(uint32_t addr) const {
  const uint32_t bit = (addr >> 1) % (64 * callout_filter_.size());
  return (callout_filter_[bit / 64] >> (bit % 64) & 1u) &&
         std::find(callouts_.begin(), callouts_.end(), addr) != callouts_.end();
}

// A model's entry point or a guest call's return: handled outside the emulator, which may run
// guest code again from there.
void Core::reach_callout(uint32_t addr) {
  stop_ = StopReason::Callout;
  stop_pc_ = addr;
  uc_emu_stop(uc_);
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

bool Core::open() {
  core_.map_flash(b_.flash().data(), FLASH_SIM_SIZE);
  core_.map_ram(ram_.data(), kRamSize);
  core_.map_registers(kPeriphBase, kPeriphSize, on_periph_read, on_periph_write, this);
  core_.map_registers(kUpperBase, kUpperSize, on_upper_read, on_upper_write, this);
  core_.map_registers(kPpbBase, kPpbSize, on_ppb_read, on_ppb_write, this);
  // One code hook for everything that acts before an instruction: the emulator walks all its
  // code hooks at every instruction, whatever range each one covers.
  core_.add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(on_code), this);
  core_.add_hook(UC_HOOK_INTR, reinterpret_cast<void*>(on_intr), this);
  core_.add_hook(UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_invalid), this);
  core_.set_rom_handler([this](RomRoutine r) { rom_call(r); });
  if (chip_.hooks_) chip_.hooks_->boot(*this);
  std::vector<uint32_t> callouts{kGuestReturn};
  if (chip_.hooks_) {
    const auto more = chip_.hooks_->callouts();
    callouts.insert(callouts.end(), more.begin(), more.end());
  }
  for (uint32_t a : callouts) {
    a &= ~1u;
    callouts_.push_back(a);
    const uint32_t bit = (a >> 1) % (64 * callout_filter_.size());
    callout_filter_[bit / 64] |= uint64_t{1} << (bit % 64);
  }
  return core_.ok();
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
  const uint32_t sp = read32(FLASH_BASE_ADDR) & ~3u;
  const uint32_t reset = read32(FLASH_BASE_ADDR + 4);
  uint32_t pc = reset & ~1u;
  const uint32_t xpsr = XPSR_T;
  uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
  uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
  sync_at_ = cycles_until(b_.next_due_ns());
  if (chip_.debugger_) {
    chip_.debugger_->core_started(core_);
    started_ = true;
    if (!chip_.booted_) core_.request_halt(5);  // the debugger takes the core before its first instruction
  }
  chip_.booted_ = true;
  if (chip_.profile_) chip_.profile_->reset();
  if (!(reset & 1u)) {
    CoreFault f;
    f.cfsr = cfsr::INVSTATE;
    f.pc = f.return_pc = pc;
    raise_fault(f);
    uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
  }
  for (;;) step(pc);
}

// Runs the core until it stops once, and acts on why it stopped; PC is where it goes on.
void Core::step(uint32_t& pc) {
  if (take_interrupt(pc)) uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
  if (reconfigure_) watch_unaligned();
  resume_at(pc);
  stop_ = StopReason::None;
  fault_.reset();
  snapshot_taken_ = false;
  const uc_err err = uc_emu_start(uc_, pc | 1u, 0, 0, 0);
  if (board_exception_) std::rethrow_exception(board_exception_);
  uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
  switch (stop_) {
    case StopReason::Fault:
      if (snapshot_taken_) restore_snapshot();
      raise_fault(*fault_);
      break;
    case StopReason::Exception:
      raise_fault(ChipCore::fault_of_exception(intno_, pc));
      break;
    case StopReason::ExceptionReturn:
      exception_return(pc | 1u);
      break;
    case StopReason::Svc:
      supervisor_call(pc);  // the PC is past the SVC, where SVCall returns to
      break;
    case StopReason::Interrupt:
      pc = stop_pc_;
      uc_reg_write(uc_, UC_ARM_REG_PC, &pc);
      break;
    case StopReason::Callout:
      // Entry points are reached by branches, which begin a translated block: this stop is exact.
      pc = stop_pc_;
      uc_reg_write(uc_, UC_ARM_REG_PC, &pc);
      call_out(pc);
      if (board_exception_) std::rethrow_exception(board_exception_);
      break;
    case StopReason::Debug:
      pc = stop_pc_;
      uc_reg_write(uc_, UC_ARM_REG_PC, &pc);
      guarded([&] {
        sync();
        chip_.debugger_->halted(core_);
      });
      if (board_exception_) std::rethrow_exception(board_exception_);
      break;
    case StopReason::Board:
    case StopReason::Resume:
      break;
    case StopReason::None: {
      if (err != UC_ERR_OK) {
        raise_fault(ChipCore::fault_of_error(err, pc, insn_pc_));
        break;
      }
      // The emulator returns by itself only after a WFI, with the PC past it.
      const uint8_t* p = code_at(pc - 2);
      if (p && (p[0] | p[1] << 8) == kWfi) {
        guarded([&] { wait_for_interrupt(); });
        if (board_exception_) std::rethrow_exception(board_exception_);
      }
      break;
    }
  }
  uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
}

void Core::call_out(uint32_t addr) {
  if (addr == kGuestReturn) {
    if (calls_ == 0) {
      // Nothing called out from here: the ROM's undefined instruction, as the core would run it.
      CoreFault f;
      f.cfsr = cfsr::UNDEFINSTR;
      f.pc = f.return_pc = addr;
      return raise_fault(f);
    }
    returned_ = true;
    return;
  }
  sync();
  chip_.hooks_->call_out(*this, addr);
}

// ---- the models' access ----

uint32_t Core::read_reg(int uc_reg) {
  uint32_t v = 0;
  uc_reg_read(uc_, uc_reg, &v);
  return v;
}

void Core::write_reg(int uc_reg, uint32_t value) { uc_reg_write(uc_, uc_reg, &value); }

bool Core::read(uint32_t addr, void* out, size_t n) { return n == 0 || uc_mem_read(uc_, addr, out, n) == UC_ERR_OK; }

bool Core::write(uint32_t addr, const void* in, size_t n) {
  if (addr >= kKitBase && addr - kKitBase + n <= kKitAreaSize) {
    std::memcpy(core_.rom_data() + (addr - kRomBase), in, n);
    return true;
  }
  return addr - RAM_BASE_ADDR < kRamSize && n <= kRamSize - (addr - RAM_BASE_ADDR) &&
         uc_mem_write(uc_, addr, in, n) == UC_ERR_OK;
}

uint32_t Core::call(uint32_t fn, std::initializer_list<uint32_t> args) {
  static constexpr int kArgs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
  const uint32_t lr = read_reg(UC_ARM_REG_LR), resume = read_reg(UC_ARM_REG_PC);
  unsigned i = 0;
  for (uint32_t a : args)
    if (i < 4) write_reg(kArgs[i++], a);
  write_reg(UC_ARM_REG_LR, kGuestReturn | 1u);
  uint32_t pc = fn & ~1u;
  write_reg(UC_ARM_REG_PC, pc);
  calls_++;
  if (chip_.profile_) chip_.profile_->exception_entry();  // the model's call is a root, as a handler is
  while (!returned_) step(pc);
  if (chip_.profile_) chip_.profile_->exception_return();
  returned_ = false;
  calls_--;
  const uint32_t r0 = read_reg(UC_ARM_REG_R0);
  write_reg(UC_ARM_REG_LR, lr);
  write_reg(UC_ARM_REG_PC, resume);
  return r0;
}

TargetChip::TargetChip(Board& board) : board_(board) {
  board_.set_core([this] { boot(); });
}

TargetChip::~TargetChip() {
  board_.power_cycle();
  board_.set_core(nullptr);
}

void TargetChip::set_debug_image(const std::string& elf_path) { lines_ = std::make_unique<SourceLines>(elf_path); }

void TargetChip::boot() {
  fault_.clear();
  Core core(*this);
  core.run();
}

}  // namespace sim::target
