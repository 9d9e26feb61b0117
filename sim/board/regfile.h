// The simulated register file: a sparse map of registers at absolute addresses with per-address
// behaviour and a log of the firmware's accesses that tests can read.
#pragma once
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace sim {

struct RegAccess {
  uint64_t t_ns;
  uint32_t addr;
  uint8_t width;
  bool write;
  uint32_t value;  // value written, or value the read returned
};

class RegFile {
 public:
  // read(stored) gives the value the firmware sees; write(stored, written) gives the new stored value.
  using ReadFn = std::function<uint32_t(uint32_t stored)>;
  using WriteFn = std::function<uint32_t(uint32_t stored, uint32_t written)>;

  void on_read(uint32_t addr, ReadFn fn) { regs_[addr].read = std::move(fn); }
  void on_write(uint32_t addr, WriteFn fn) { regs_[addr].write = std::move(fn); }
  void read_only(uint32_t addr);
  void write_one_to_clear(uint32_t addr, uint32_t mask);  // mask bits clear on 1, others store

  // Firmware side: goes through the behaviour and into the log.
  uint32_t read(uint32_t addr, unsigned width, uint64_t t_ns);
  void write(uint32_t addr, unsigned width, uint32_t value, uint64_t t_ns);

  // Hardware side: the stored value, no behaviour, no log.
  uint32_t peek(uint32_t addr) const;
  void poke(uint32_t addr, uint32_t value) { regs_[addr].value = value; }
  void set_bits(uint32_t addr, uint32_t bits) { regs_[addr].value |= bits; }
  void clear_bits(uint32_t addr, uint32_t bits) { regs_[addr].value &= ~bits; }

  void clear();  // power-on: every register and behaviour gone
  void log_enable(bool on) { logging_ = on; }
  const std::vector<RegAccess>& log() const { return log_; }
  void log_clear() { log_.clear(); }
  // Accesses of one address in the log, oldest first.
  std::vector<RegAccess> log_of(uint32_t addr) const;

 private:
  friend class BoardSnapshot;
  struct Reg {
    uint32_t value = 0;
    ReadFn read;
    WriteFn write;
  };
  std::unordered_map<uint32_t, Reg> regs_;
  std::vector<RegAccess> log_;
  bool logging_ = false;
};

}  // namespace sim
