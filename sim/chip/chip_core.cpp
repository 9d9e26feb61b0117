// The chip's Cortex-M4F in Unicorn: memory map, boot ROM, fault naming and the debugger's stops.
#include "chip_core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "elf_lines.h"

namespace sim::chip {
namespace {

// The emulator's exception codes.
constexpr uint32_t kExcpUdef = 1, kExcpPrefetchAbort = 3, kExcpDataAbort = 4, kExcpBkpt = 7, kExcpNoCp = 17,
                   kExcpInvState = 18, kExcpUnaligned = 22;
constexpr int kSigTrap = 5, kSigIll = 4, kSigFpe = 8, kSigSegv = 11;

}  // namespace

// Checks the whole range before touching a byte, so a refused erase leaves the flash as it was.
// Zero pages at an aligned address in range succeed and change nothing.
uint8_t rom_erase_pages(std::span<uint8_t> flash, uint32_t addr, uint32_t pages) {
  // The sum is taken in 64 bits: in 32 bits a large page count could wrap to a small end and pass
  // the range test below.
  const uint64_t end = uint64_t{addr} + uint64_t{pages} * CHIP_FLASH_PAGE_SIZE;
  if (addr < CHIP_FLASH_BASE || (addr - CHIP_FLASH_BASE) % CHIP_FLASH_PAGE_SIZE != 0 ||
      end > uint64_t{CHIP_FLASH_BASE} + flash.size())
    return 2;
  std::fill(flash.begin() + (addr - CHIP_FLASH_BASE), flash.begin() + static_cast<ptrdiff_t>(end - CHIP_FLASH_BASE), 0xFF);
  return 0;
}

// Like the erase, refuses before the first write. An empty span at a valid address returns 0.
uint8_t rom_program_words(std::span<uint8_t> flash, uint32_t addr, std::span<const uint32_t> words) {
  const uint64_t end = uint64_t{addr} + uint64_t{words.size()} * 4;
  if (addr < CHIP_FLASH_BASE || addr % 4 != 0 || end > uint64_t{CHIP_FLASH_BASE} + flash.size()) return 2;
  uint8_t* at = flash.data() + (addr - CHIP_FLASH_BASE);
  // The AND is what lets bits go from 1 to 0 but not back: 0x3C programmed over 0xF0 leaves 0x30.
  // The shift picks the low byte first, so 0x11223344 goes to flash as 44 33 22 11.
  for (uint32_t w : words)
    for (unsigned i = 0; i < 4; i++) *at++ &= static_cast<uint8_t>(w >> (8 * i));  // the core is little-endian
  return 0;
}

// Fills the ROM before mapping it, then opens the engine. A failure doesn't throw: it stays in
// error_, and the owner has to ask ok().
ChipCore::ChipCore() : rom_(kRomSize) {
  // Code that strays into the ROM away from an entry point hits an undefined instruction and
  // faults, rather than sliding on to the next routine. Halfwords are stored low byte first:
  // 0xDEFE as FE DE.
  for (size_t i = 0; i < rom_.size(); i += 2) {
    rom_[i] = 0xFE;  // udf #254
    rom_[i + 1] = 0xDE;
  }
  // Bit 0 of an entry marks Thumb and is no part of the address: 0x04005C41 puts its "bx lr" at
  // offset 0x5C40.
  for (const RomEntry& e : kRomEntries) {
    rom_[(e.thumb_addr & ~1u) - kRomBase] = 0x70;  // bx lr
    rom_[(e.thumb_addr & ~1u) - kRomBase + 1] = 0x47;
  }
  check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "emulator");
  if (!uc_) return;
  // Unicorn takes the CPU model only before the engine is first used, so this must come ahead of
  // the first mapping.
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "cpu model");
  // The emulator runs from the vector's own storage, so rom_ must not be resized from here on.
  check(uc_mem_map_ptr(uc_, kRomBase, kRomSize, UC_PROT_READ | UC_PROT_EXEC, rom_.data()), "rom");
}

// The engine closes before the members are destroyed, while the ROM bytes it has mapped still
// exist.
ChipCore::~ChipCore() {
  if (uc_) uc_close(uc_);
}

// Keeps the first failure, since later ones tend to follow from it. Nothing clears error_, so ok()
// stays false.
void ChipCore::check(uc_err err, const char* what) {
  if (err != UC_ERR_OK && error_.empty()) error_ = std::string(what) + ": " + uc_strerror(err);
}

// The buffer stays the owner's: it must outlive the core and not move. Unicorn maps in units of 4
// KiB, so a size or base off that grid ends in error().
void ChipCore::map_flash(uint8_t* data, uint32_t size) {
  flash_ = data;
  flash_size_ = size;
  if (uc_) check(uc_mem_map_ptr(uc_, CHIP_FLASH_BASE, size, UC_PROT_READ | UC_PROT_EXEC, data), "flash");
}

void ChipCore::map_ram(uint8_t* data, uint32_t size) {
  ram_ = data;
  ram_size_ = size;
  if (uc_) check(uc_mem_map_ptr(uc_, CHIP_RAM_BASE, size, UC_PROT_ALL, data), "ram");
}

// Unicorn hands the callbacks the offset from BASE, not the full address.
void ChipCore::map_registers(uint32_t base, uint32_t size, uc_cb_mmio_read_t on_read, uc_cb_mmio_write_t on_write,
                             void* user) {
  if (uc_) check(uc_mmio_map(uc_, base, size, on_read, user, on_write, user), "registers");
}

void ChipCore::map_memory(uint32_t base, uint32_t size) {
  if (uc_) check(uc_mem_map(uc_, base, size, UC_PROT_READ | UC_PROT_WRITE), "memory");
}

// Call it once: a second call would add a second hook, and the handler would run twice for each
// routine call. The same happens if the owner also calls rom_reached from a hook of its own. The
// hook's end address is inclusive, hence the - 1.
void ChipCore::serve_rom(RomHandler handler) {
  rom_handler_ = std::move(handler);
  // One hook over the ROM: the emulator walks every code hook at every instruction a hook covers,
  // so a hook per entry point would cost each instruction of the image seven checks.
  add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(on_rom), this, kRomBase, kRomBase + kRomSize - 1);
}

// With BEGIN above END, as in the defaults, Unicorn calls the hook at all addresses. The handle is
// dropped, so the hook stays until the engine closes.
void ChipCore::add_hook(int type, void* callback, void* user, uint64_t begin, uint64_t end) {
  uc_hook h;
  if (uc_) check(uc_hook_add(uc_, &h, type, callback, user, begin, end), "hook");
}

void ChipCore::on_rom(uc_engine*, uint64_t addr, uint32_t, void* user) {
  static_cast<ChipCore*>(user)->rom_reached(static_cast<uint32_t>(addr));
}

// Called at every ROM instruction, so an address that is no entry point simply matches nothing.
void ChipCore::rom_reached(uint32_t addr) {
  for (const RomEntry& e : kRomEntries)
    if ((e.thumb_addr & ~1u) == addr && rom_handler_) rom_handler_(e.routine);
}

// Call it after map_flash and map_ram: the regions copy the pointers and sizes known now. A second
// call does nothing. If a step fails, tracking_code_ stays false and forget_code goes on dropping
// everything.
void ChipCore::track_code() {
  if (!uc_ || tracking_code_) return;
  check(uc_ctl_get_page_size(uc_, &page_size_), "page size");
  if (page_size_ == 0 || !ok()) return;
  const CodeRegion regions[] = {{CHIP_FLASH_BASE, flash_size_, flash_, {}, {}},
                                {CHIP_RAM_BASE, ram_size_, ram_, {}, {}},
                                {kRomBase, kRomSize, rom_.data(), {}, {}}};
  size_t pages = 0;
  for (size_t i = 0; i < code_regions_.size(); i++) {
    CodeRegion& r = code_regions_[i] = regions[i];
    r.ran.resize(r.size);
    // Rounded up so that a partial last page has its flag: 0x1800 bytes in pages of 0x1000 need 2.
    r.seen.resize((r.size + page_size_ - 1) / page_size_);
    pages += r.seen.size();
  }
  // The seen flags keep a page from being listed twice, so with room for all pages push_back never
  // allocates during a run.
  code_pages_.reserve(pages);
  add_hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this);
  tracking_code_ = ok();
}

// The unsigned subtraction tests both bounds at once: 0x03FFFFFF - 0x04000000 wraps to 0xFFFFFFFF,
// well above the ROM's size. A region of size 0 matches nothing.
ChipCore::CodeRegion* ChipCore::region_of(uint32_t addr) {
  for (CodeRegion& r : code_regions_)
    if (addr - r.base < r.size) return &r;
  return nullptr;
}

// Runs at each block the core enters, but copies a page just the first time code reaches it. That
// copy is what forget_code later compares with the live bytes.
void ChipCore::on_block(uc_engine*, uint64_t addr, uint32_t size, void* user) {
  ChipCore& c = *static_cast<ChipCore*>(user);
  // A block of 8 bytes at page offset 0xFFC ends at offset 3 of the next page, so with pages of
  // 0x1000 both are recorded. Size 0 counts as one byte, which keeps the subtraction from
  // wrapping.
  const uint64_t last = addr + (size ? size - 1 : 0);  // a block may end on the next page
  for (uint64_t page = addr & ~uint64_t{c.page_size_ - 1}; page <= last; page += c.page_size_) {
    CodeRegion* r = c.region_of(static_cast<uint32_t>(page));
    if (!r) continue;  // no bytes of ours: the emulator has none to run either
    // The last page of a region may be short; the min keeps the copy inside both buffers.
    const uint32_t at = static_cast<uint32_t>(page) - r->base, n = std::min(c.page_size_, r->size - at);
    if (r->seen[at / c.page_size_]) continue;
    r->seen[at / c.page_size_] = true;
    std::memcpy(r->ran.data() + at, r->bytes + at, n);
    c.code_pages_.push_back(static_cast<uint32_t>(page));
  }
}

// Without tracking, the flash and RAM are dropped whole. With it, the cost follows the pages that
// code ran from.
void ChipCore::forget_code() {
  if (!uc_) return;
  if (!tracking_code_) {
    if (flash_size_) uc_ctl_remove_cache(uc_, uint64_t{CHIP_FLASH_BASE}, uint64_t{CHIP_FLASH_BASE} + flash_size_);
    if (ram_size_) uc_ctl_remove_cache(uc_, uint64_t{CHIP_RAM_BASE}, uint64_t{CHIP_RAM_BASE} + ram_size_);
    return;
  }
  // region_of can't return null here, because on_block lists a page only after finding its region.
  std::erase_if(code_pages_, [&](uint32_t page) {
    CodeRegion& r = *region_of(page);
    const uint32_t at = page - r.base, n = std::min(page_size_, r.size - at);
    // Equal bytes keep the page listed, with its copy and its translation.
    if (std::memcmp(r.ran.data() + at, r.bytes + at, n) == 0) return false;
    uc_ctl_remove_cache(uc_, uint64_t{page}, uint64_t{page} + page_size_);
    // Clearing the flag makes the next block on this page take a fresh copy and list it again.
    r.seen[at / page_size_] = false;
    return true;
  });
}

// Doesn't compare, because bytes that changed during a run and then changed back would look equal
// while the translated code came from the values in between. Untracked, forget_code already drops
// everything.
void ChipCore::forget_all_code() {
  if (!tracking_code_) return forget_code();
  for (uint32_t page : code_pages_) {
    CodeRegion& r = *region_of(page);
    // Flags and list must be cleared together: a page still marked seen but no longer listed would
    // escape later checks.
    r.seen[(page - r.base) / page_size_] = false;
    uc_ctl_remove_cache(uc_, uint64_t{page}, uint64_t{page} + page_size_);
  }
  code_pages_.clear();
}

// Needs an open engine. The error code is not looked at: a failed read gives 0.
uint32_t ChipCore::reg(int id) const {
  uint32_t v = 0;
  uc_reg_read(uc_, id, &v);
  return v;
}

void ChipCore::set_reg(int id, uint32_t v) { uc_reg_write(uc_, id, &v); }

// Unicorn numbers r0 to r12 consecutively but sp, lr and pc apart from them. Numbers above 14 all
// give the pc.
uint32_t ChipCore::core_reg(int n) const {
  return reg(n <= 12 ? UC_ARM_REG_R0 + n : n == 13 ? UC_ARM_REG_SP : n == 14 ? UC_ARM_REG_LR : UC_ARM_REG_PC);
}

bool ChipCore::read(uint32_t addr, void* out, size_t size) const { return uc_mem_read(uc_, addr, out, size) == UC_ERR_OK; }
// Unicorn doesn't hold host writes to the map's permissions, so this also changes flash, which
// code itself can't write.
bool ChipCore::write(uint32_t addr, const void* data, size_t size) { return uc_mem_write(uc_, addr, data, size) == UC_ERR_OK; }

// Sets exactly one status bit, as fault_reason needs to name the fault. The data address is left
// unset for the caller to add.
CoreFault ChipCore::fault_of_exception(uint32_t intno, uint32_t pc) {
  CoreFault f;
  f.pc = f.return_pc = pc;
  switch (intno) {
    case kExcpUdef: f.cfsr = cfsr::UNDEFINSTR; break;
    // Fetching from 0x40000000, an execute-never region, is a MemManage fault; fetching from an
    // unmapped address outside those regions is a BusFault.
    case kExcpPrefetchAbort: f.cfsr = execute_never(pc) ? cfsr::IACCVIOL : cfsr::IBUSERR; break;
    case kExcpDataAbort: f.cfsr = cfsr::PRECISERR; break;
    case kExcpBkpt: f.hfsr = hfsr::DEBUGEVT; break;  // a BKPT with no debugger to take it
    case kExcpNoCp: f.cfsr = cfsr::NOCP; break;
    case kExcpInvState: f.cfsr = cfsr::INVSTATE; break;
    case kExcpUnaligned: f.cfsr = cfsr::UNALIGNED; break;
    default: f.cfsr = cfsr::UNDEFINSTR; break;  // what else the emulator refuses to execute
  }
  return f;
}

// A fetch error belongs to PC, the address fetched. A data error belongs to the instruction that
// made the access, so it takes INSN_PC for both the fault and the return address.
CoreFault ChipCore::fault_of_error(uc_err err, uint32_t pc, uint32_t insn_pc) {
  CoreFault f;
  f.pc = f.return_pc = pc;
  switch (err) {
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT: f.cfsr = execute_never(pc) ? cfsr::IACCVIOL : cfsr::IBUSERR; break;
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_READ_PROT:
    case UC_ERR_WRITE_PROT:
    case UC_ERR_READ_UNALIGNED:
    case UC_ERR_WRITE_UNALIGNED: f.cfsr = cfsr::PRECISERR, f.pc = f.return_pc = insn_pc; break;
    default: f.cfsr = cfsr::UNDEFINSTR; break;  // UC_ERR_INSN_INVALID and the like: the PC is exact
  }
  return f;
}

std::string ChipCore::fault_summary(const CoreFault& f, SourceLines* lines, uint32_t link_offset) {
  char pc[12];
  std::snprintf(pc, sizeof pc, "0x%08x", f.pc);
  std::string s = std::string(exception_name(fault_exception(f))) + " (" + fault_reason(f) + ") at pc " + pc;
  if (lines) {
    // The sum may wrap on purpose: code linked at 0x08000000 but run at 0x20000000 has offset
    // 0xE8000000, and 0x20000124 then looks up 0x08000124. The text still shows the address it ran
    // at.
    const std::string where = lines->describe(f.pc + link_offset);
    if (!where.empty()) s += " [" + where + "]";
  }
  return s;
}

// What no test here catches, such as an unaligned access or a failed vector read, ends as SIGSEGV
// along with the memory faults.
int ChipCore::fault_signal(const CoreFault& f) {
  if (f.cfsr & cfsr::DIVBYZERO) return kSigFpe;
  if (f.cfsr & (cfsr::UNDEFINSTR | cfsr::INVSTATE | cfsr::INVPC | cfsr::NOCP)) return kSigIll;
  if (f.hfsr & hfsr::DEBUGEVT) return kSigTrap;
  return kSigSegv;
}

// ---- the debugger's stops ----

void ChipCore::update_armed() {
  // Sums up all reasons to ask should_stop, so code that changes one of them must refresh it.
  // resuming_ counts too: if it didn't arm the hook, it could stay set through a free run and hide
  // the first hit of a breakpoint added later.
  armed_.store(!breakpoints_.empty() || stepping_ || watch_hit_ || resuming_ || halt_signal_.load() != 0,
               std::memory_order_relaxed);
}

// Reasons are tried in order: halt request, watchpoint, step, breakpoint. The first that applies
// fills stop_ and ends a pending step.
bool ChipCore::should_stop(uint32_t addr) {
  // True for the instruction the core resumes at. Its breakpoint is passed over, or a core stopped
  // there could never get past it.
  const bool first = resuming_;
  resuming_ = false;
  // The exchange takes and clears the request in one step, so one request stops the core once.
  if (const int sig = halt_signal_.exchange(0)) {
    stop_ = {halt_kind_, sig};
  } else if (watch_hit_) {
    watch_hit_ = false;  // stop_ says which watch
  } else if (stepping_ && step_count_++ >= 1) {
    // Reached on the second call after resume(true): the first finds a count of 0 and lets the
    // instruction run, the second finds 1.
    stop_ = {DebugStop::Step, kSigTrap};
  } else if (!first && std::find(breakpoints_.begin(), breakpoints_.end(), addr) != breakpoints_.end()) {
    stop_ = {DebugStop::Breakpoint, kSigTrap};
  } else {
    // With resuming_ now spent, this may disarm the hook and let the run go on at full speed.
    update_armed();
    return false;
  }
  stepping_ = false;
  update_armed();
  return true;
}

// SIGNAL must not be 0, which stands for no request. The kind is stored before the signal that
// announces it, and armed_ last, so that the hook finds the request when it asks. A new request
// replaces one not yet taken.
void ChipCore::request_halt(int signal, DebugStop::Kind kind) {
  halt_kind_ = kind;
  halt_signal_.store(signal);
  armed_.store(true, std::memory_order_relaxed);
}

// A halt request still pending survives this and stops the core before its first instruction.
void ChipCore::resume(bool step) {
  stepping_ = step;
  step_count_ = 0;
  resuming_ = true;
  stop_ = {};
  update_armed();
}

// ADDR must equal the address the owner passes to should_stop. Adding it twice keeps one entry, so
// one removal is enough.
bool ChipCore::add_breakpoint(uint32_t addr) {
  if (std::find(breakpoints_.begin(), breakpoints_.end(), addr) == breakpoints_.end()) breakpoints_.push_back(addr);
  update_armed();
  return true;
}

bool ChipCore::remove_breakpoint(uint32_t addr) {
  std::erase(breakpoints_, addr);
  update_armed();
  return true;
}

// A zero length is refused because its end would lie below its start, which Unicorn reads as
// "everywhere". The hook gets the core and not the Watch, whose place in memory changes when the
// vector grows.
bool ChipCore::add_watchpoint(char type, uint32_t addr, uint32_t len) {
  if (!uc_ || len == 0) return false;
  const int kinds = type == 'w' ? UC_HOOK_MEM_WRITE : type == 'r' ? UC_HOOK_MEM_READ : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
  Watch w{type, addr, len, 0};
  // The end is inclusive: 4 bytes at 0x20000000 end at 0x20000003.
  if (uc_hook_add(uc_, &w.hook, kinds, reinterpret_cast<void*>(on_watch), this, addr, uint64_t{addr} + len - 1) != UC_ERR_OK)
    return false;
  watches_.push_back(w);
  return true;
}

// Type, address and length must all match. Of identical watches one goes per call, and its hook is
// deleted first, while the entry still holds the handle.
bool ChipCore::remove_watchpoint(char type, uint32_t addr, uint32_t len) {
  for (auto it = watches_.begin(); it != watches_.end(); ++it)
    if (it->type == type && it->addr == addr && it->len == len) {
      uc_hook_del(uc_, it->hook);
      watches_.erase(it);
      return true;
    }
  return false;
}

// The access has been made (a write's value is not stored yet, but is by the next instruction):
// the core stops before the next instruction, as a data watchpoint does.
void ChipCore::on_watch(uc_engine*, uc_mem_type type, uint64_t addr, int, int64_t, void* user) {
  ChipCore& c = *static_cast<ChipCore*>(user);
  // One instruction can make several accesses; the first hit is the one reported.
  if (c.watch_hit_) return;
  for (const Watch& w : c.watches_) {
    if (addr < w.addr || addr >= uint64_t{w.addr} + w.len) continue;
    const bool write = type == UC_MEM_WRITE;
    if ((w.type == 'w' && !write) || (w.type == 'r' && write)) continue;
    c.stop_ = {DebugStop::Watch, kSigTrap, static_cast<uint32_t>(addr), w.type};
    c.watch_hit_ = true;
    c.stepping_ = false;
    // Arms the hook directly, so should_stop is asked before the next instruction even in a run
    // without breakpoints.
    c.armed_.store(true, std::memory_order_relaxed);
    return;
  }
}

}  // namespace sim::chip
