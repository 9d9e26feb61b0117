#include "regfile.h"

namespace sim {

static uint32_t width_mask(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1u; }

void RegFile::read_only(uint32_t addr) {
  on_write(addr, [](uint32_t stored, uint32_t) { return stored; });
}

void RegFile::write_one_to_clear(uint32_t addr, uint32_t mask) {
  on_write(addr, [mask](uint32_t stored, uint32_t written) {
    return ((stored & ~written) & mask) | (written & ~mask);
  });
}

uint32_t RegFile::read(uint32_t addr, unsigned width, uint64_t t_ns) {
  Reg& r = regs_[addr];
  uint32_t v = (r.read ? r.read(r.value) : r.value) & width_mask(width);
  if (logging_) log_.push_back({t_ns, addr, static_cast<uint8_t>(width), false, v});
  return v;
}

void RegFile::write(uint32_t addr, unsigned width, uint32_t value, uint64_t t_ns) {
  value &= width_mask(width);
  Reg& r = regs_[addr];
  if (logging_) log_.push_back({t_ns, addr, static_cast<uint8_t>(width), true, value});
  r.value = r.write ? r.write(r.value, value) : value;
}

uint32_t RegFile::peek(uint32_t addr) const {
  auto it = regs_.find(addr);
  return it == regs_.end() ? 0 : it->second.value;
}

void RegFile::clear() {
  regs_.clear();
  log_.clear();
}

std::vector<RegAccess> RegFile::log_of(uint32_t addr) const {
  std::vector<RegAccess> out;
  for (const auto& a : log_)
    if (a.addr == addr) out.push_back(a);
  return out;
}

}  // namespace sim
