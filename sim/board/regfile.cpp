/*
 * Serves the simulated chip's memory-mapped accesses from register entries with optional hooks, or
 * from byte windows that stand for memory. Blocks are declared first; after that read and write
 * try a small cache of recent registers and fall back to a slower path that checks windows, widths
 * and access rights. An access nothing answers reads 0 or is dropped, and is reported as a fault.
 * peek and poke reach the same stored values without hooks, access checks or logging.
 */
#include "regfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

// Width 4 stands apart because shifting a 32-bit value by 32 is undefined; width 2 gives 0xFFFF.
uint32_t width_mask(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1u; }

std::string hex32(uint32_t v) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

std::string possessive(const char* name) { return std::string(name) + "'s"; }

}  // namespace

// Declaring a block again serves as its reset: registers return to their reset values and written
// window bytes are forgotten, while hooks stay. Blocks are told apart by address and kept as
// pointers, so they must outlive the register file.
void RegFile::declare(const chip::Block& block) {
  const bool again = std::find(blocks_.begin(), blocks_.end(), &block) != blocks_.end();
  if (!again) blocks_.push_back(&block);
  hits_ = Hits{};  // what they say of a register may change here (a window over it, its kind)
  for (const chip::Reg& decl : block.regs) {
    if (decl.access == chip::Access::Memory || decl.access == chip::Access::ReadOnlyMemory) {
      if (!again) windows_.push_back({block.base + decl.offset, decl.count, &decl, &block});
      for (uint32_t k = 0; k < decl.count; k++) bytes_.erase(block.base + decl.offset + k);
      continue;
    }
    for (uint32_t i = 0; i < decl.count; i++) {
      Reg& r = entry(block.base + decl.offset + i * decl.stride);
      r.decl = &decl;
      r.block = &block;
      r.index = i;
      r.value = decl.reset;
    }
  }
}

// Tries the page of the last lookup first. Its number is compared as well, so an index left stale
// by an insertion costs a search and never gives a wrong page.
const RegFile::Reg* RegFile::find(uint32_t addr) const {
  const uint32_t number = addr >> kPageBits;
  if (last_page_ >= pages_.size() || pages_[last_page_].number != number) {
    const auto it = std::lower_bound(pages_.begin(), pages_.end(), number,
                                     [](const Page& p, uint32_t n) { return p.number < n; });
    if (it == pages_.end() || it->number != number) return nullptr;
    last_page_ = static_cast<size_t>(it - pages_.begin());
  }
  // A slot holds the index plus one, so a zeroed page is an empty one: slot 5 means regs_[4].
  const uint16_t slot = pages_[last_page_].slot[addr & ((1u << kPageBits) - 1)];
  return slot ? &regs_[slot - 1u] : nullptr;
}

RegFile::Reg& RegFile::entry(uint32_t addr) {
  if (Reg* r = find(addr)) return *r;
  // Slots are 16 bits wide and 0 is taken, which leaves numbers for 65535 registers.
  if (regs_.size() >= UINT16_MAX) {
    std::fprintf(stderr, "register file: more than %u registers\n", UINT16_MAX - 1u);
    std::abort();
  }
  const uint32_t number = addr >> kPageBits;
  auto it = std::lower_bound(pages_.begin(), pages_.end(), number,
                             [](const Page& p, uint32_t n) { return p.number < n; });
  // Inserting at the lower bound keeps the pages sorted, which both binary searches rely on.
  if (it == pages_.end() || it->number != number)
    it = pages_.insert(it, Page{number, std::vector<uint16_t>(size_t{1} << kPageBits)});
  last_page_ = static_cast<size_t>(it - pages_.begin());
  regs_.push_back(Reg{});
  regs_.back().addr = addr;
  it->slot[addr & ((1u << kPageBits) - 1)] = static_cast<uint16_t>(regs_.size());
  return regs_.back();
}

// Caches only declared registers with no window over them. For the rest it returns an entry
// without a register, which sends the caller down the slow path.
const RegFile::Hit& RegFile::register_at(uint32_t addr) {
  static const Hit kNone;
  // Folding in the upper address bits spreads out blocks whose registers share the same low
  // offsets. Addresses that still collide replace each other.
  Hit& hit = hits_.at[(addr ^ (addr >> 12)) % hits_.at.size()];
  if (hit.reg && hit.addr == addr) return hit;
  Reg* r = find(addr);
  if (!r || !r->decl || in_window(addr)) return kNone;
  hit = {addr, r->decl->width, r->decl->access != chip::Access::ReadOnly, r};
  return hit;
}

bool RegFile::in_window(uint32_t addr) const {
  for (const Window& w : windows_)
    if (addr >= w.base && addr - w.base < w.size) return true;
  return false;
}

bool RegFile::declared(uint32_t addr) const {
  const Reg* r = find(addr);
  return (r && r->decl) || window_at(addr, 1);
}

// Lists hooks that firmware accesses cannot reach, since read and write run a hook only on a
// declared register.
std::vector<uint32_t> RegFile::undeclared_behaviours() const {
  std::vector<uint32_t> out;
  for (const Reg& r : regs_)
    if (!r.decl && (r.read || r.write)) out.push_back(r.addr);
  return out;
}

// The whole access has to fit: in a 16-byte window a 4-byte access may start at offset 12 but not
// at 13.
const RegFile::Window* RegFile::window_at(uint32_t addr, unsigned width) const {
  for (const Window& w : windows_)
    if (addr >= w.base && addr - w.base <= w.size - width) return &w;
  return nullptr;
}

// An access narrower than the register is accepted and a wider one is not: a 16-bit register takes
// 8 bits but refuses 32.
bool RegFile::answers(const Window* w, const Reg* r, unsigned width, bool write) const {
  if (w && !(write && w->decl->access == chip::Access::ReadOnlyMemory)) return true;
  return r && r->decl && width <= r->decl->width && !(write && r->decl->access == chip::Access::ReadOnly);
}

std::string RegFile::fault_text(uint32_t addr, unsigned width, bool write, uint32_t value) const {
  const Window* w = window_at(addr, width);
  const Reg* r = find(addr);
  // An entry made by poke alone has no declaration or block to name, so it counts as no register.
  if (r && !r->decl) r = nullptr;
  std::string text = "fault unhandled " + std::to_string(8 * width) + "-bit ";
  text += write ? "write of " + hex32(value) + " to " + hex32(addr) : "read of " + hex32(addr);
  // The text is built only for refused accesses, so a window found here means a write to read-only
  // memory.
  if (w) return text + ": " + w->block->name + " is read-only";
  if (r) {
    std::string name = possessive(r->block->name) + " " + r->decl->name;
    if (r->decl->count > 1) name += "[" + std::to_string(r->index) + "]";
    if (width > r->decl->width) return text + ": " + name + " is " + std::to_string(8 * r->decl->width) + "-bit";
    return text + ": " + name + " is read-only";
  }
  for (const chip::Block* b : blocks_)
    if (addr >= b->base && addr - b->base < b->size)
      return text + " in " + possessive(b->name) + " range, no such register";
  return text + " in no peripheral";
}

void RegFile::report(uint32_t addr, bool write, const std::string& text) {
  // Once per address and direction: a polling loop on a wrong address says it once.
  if (!reported_.insert({addr, write}).second) return;
  faults_.push_back(text);
  if (fault_sink_) fault_sink_(text);
}

uint32_t RegFile::read(uint32_t addr, unsigned width, uint64_t t_ns) {
  const Hit& hit = register_at(addr);
  const uint32_t v = hit.reg && width <= hit.width ? load(*hit.reg, width) : read_slowly(addr, width);
  if (logging_) log_.push_back({t_ns, addr, static_cast<uint8_t>(width), false, v});
  return v;
}

void RegFile::write(uint32_t addr, unsigned width, uint32_t value, uint64_t t_ns) {
  value &= width_mask(width);
  // Logged before it is carried out, so a refused write appears in the log too.
  if (logging_) log_.push_back({t_ns, addr, static_cast<uint8_t>(width), true, value});
  const Hit& hit = register_at(addr);
  if (hit.reg && width <= hit.width && hit.writable)
    store(*hit.reg, value);
  else
    write_slowly(addr, width, value);
}

// A read hook gets the stored value and its result is not stored back. Without a hook, a
// write-only register reads 0.
uint32_t RegFile::load(Reg& r, unsigned width) {
  uint32_t v = 0;
  if (r.read)
    v = r.read(r.value);
  else if (r.decl->access != chip::Access::WriteOnly)
    v = r.value;
  return v & width_mask(width);
}

void RegFile::store(Reg& r, uint32_t value) {
  // The hook's result is stored after it returns, so it overrides a poke the hook made to this
  // same register.
  if (r.write)
    r.value = r.write(r.value, value);
  else if (r.decl->access == chip::Access::WriteOneToClear)
    r.value = (r.value & ~value & r.decl->clear_mask) | (value & ~r.decl->clear_mask);
  else
    r.value = value;
}

uint32_t RegFile::read_slowly(uint32_t addr, unsigned width) {
  const Window* w = window_at(addr, width);
  Reg* r = find(addr);
  if (!answers(w, r, width, false)) {
    // Once reported, a fault costs no text: a polling loop on a wrong address stays fast.
    if (!reported_.count({addr, false})) report(addr, false, fault_text(addr, width, false, 0));
    return 0;
  }
  // Where a window and a register overlap, the window answers.
  if (!w) return load(*r, width);
  uint32_t v = 0;
  for (unsigned k = 0; k < width; k++) {
    auto it = bytes_.find(addr + k);
    // Bytes are little-endian, and one never written reads as the low byte of the declared reset
    // value.
    v |= static_cast<uint32_t>(it == bytes_.end() ? w->decl->reset & 0xFFu : it->second) << (8 * k);
  }
  return v;
}

void RegFile::write_slowly(uint32_t addr, unsigned width, uint32_t value) {
  const Window* w = window_at(addr, width);
  Reg* r = find(addr);
  if (!answers(w, r, width, true)) {
    if (!reported_.count({addr, true})) report(addr, true, fault_text(addr, width, true, value));
  } else if (w) {
    for (unsigned k = 0; k < width; k++) bytes_[addr + k] = static_cast<uint8_t>(value >> (8 * k));
  } else {
    store(*r, value);
  }
}

// Gives a single byte inside a window, the full stored value of a register, and 0 for an unknown
// address.
uint32_t RegFile::peek(uint32_t addr) const {
  if (const Window* w = window_at(addr, 1)) {
    auto it = bytes_.find(addr);
    return it == bytes_.end() ? w->decl->reset & 0xFFu : it->second;
  }
  const Reg* r = find(addr);
  return r ? r->value : 0;
}

// An unknown address gets an entry of its own, which peek can read although firmware accesses to
// it still fault.
void RegFile::poke(uint32_t addr, uint32_t value) {
  if (window_at(addr, 1))
    bytes_[addr] = static_cast<uint8_t>(value);
  else
    entry(addr).value = value;
}

// Unlike a repeated declare, this drops the hooks as well, so blocks and behaviours must be
// installed again. The fault sink and the logging switch are kept.
void RegFile::clear() {
  regs_.clear();
  pages_.clear();
  last_page_ = 0;
  // Cached hits point into regs_, so they have to go with it.
  hits_ = Hits{};
  generation_++;
  windows_.clear();
  bytes_.clear();
  blocks_.clear();
  reported_.clear();
  faults_.clear();
  log_.clear();
}

// Compares start addresses only: a wider access that begins lower and covers this address is left
// out.
std::vector<RegAccess> RegFile::log_of(uint32_t addr) const {
  std::vector<RegAccess> out;
  for (const auto& a : log_)
    if (a.addr == addr) out.push_back(a);
  return out;
}

}  // namespace sim
