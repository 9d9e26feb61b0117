// The simulated register file: the chip's registers at absolute addresses, each declared by the
// model of its block (width, reset value, access kind, from chip_reg_map.h), with per-address
// behaviour and a log of the firmware's accesses that tests can read. An access the chip would
// not answer (an address no block declares, a write to a read-only register, an access wider than
// the register) does nothing and is reported once per address, direction and chip life as a
// `fault` line.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chip_reg_map.h"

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
  // read(stored) gives the value the firmware sees; write(stored, written) gives the new stored
  // value. A write behaviour replaces the access kind's own handling of a write.
  using ReadFn = std::function<uint32_t(uint32_t stored)>;
  using WriteFn = std::function<uint32_t(uint32_t stored, uint32_t written)>;

  // Declares every register of BLOCK at its reset value and the block's range (for the fault
  // lines); behaviours already installed stay. Declaring again puts the reset values back.
  void declare(const chip::Block& block);
  bool declared(uint32_t addr) const;
  void on_read(uint32_t addr, ReadFn fn) { entry(addr).read = std::move(fn); }
  void on_write(uint32_t addr, WriteFn fn) { entry(addr).write = std::move(fn); }
  // Addresses with a behaviour but no declaration: a model that forgot its block (never reached).
  std::vector<uint32_t> undeclared_behaviours() const;

  // Firmware side: goes through the behaviour and into the log.
  uint32_t read(uint32_t addr, unsigned width, uint64_t t_ns);
  void write(uint32_t addr, unsigned width, uint32_t value, uint64_t t_ns);

  // Hardware side: the stored value (a memory window's byte), no behaviour, no log, no checks.
  uint32_t peek(uint32_t addr) const;
  void poke(uint32_t addr, uint32_t value);
  void set_bits(uint32_t addr, uint32_t bits) { entry(addr).value |= bits; }
  void clear_bits(uint32_t addr, uint32_t bits) { entry(addr).value &= ~bits; }

  // Where the fault lines go (the board's trace); they are also kept here until clear().
  void on_fault(std::function<void(const std::string&)> fn) { fault_sink_ = std::move(fn); }
  const std::vector<std::string>& faults() const { return faults_; }

  void clear();  // power-on: every register, declaration, behaviour and fault gone
  void log_enable(bool on) { logging_ = on; }
  const std::vector<RegAccess>& log() const { return log_; }
  void log_clear() { log_.clear(); }
  // Accesses of one address in the log, oldest first.
  std::vector<RegAccess> log_of(uint32_t addr) const;

 private:
  friend class BoardSnapshot;
  struct Reg {
    uint32_t addr = 0;
    uint32_t value = 0;
    ReadFn read;
    WriteFn write;
    const chip::Reg* decl = nullptr;  // null: not declared
    const chip::Block* block = nullptr;
    uint32_t index = 0;  // within an array of registers
  };
  struct Window {
    uint32_t base, size;
    const chip::Reg* decl;
    const chip::Block* block;
  };

  // The address index: per 4 KiB page that holds an entry, the entry of each byte address
  // (its place in regs_ plus one; 0: none). Every access looks its register up here, so it is
  // a table rather than a map.
  static constexpr unsigned kPageBits = 12;
  struct Page {
    uint32_t number;
    std::vector<uint16_t> slot;
  };

  // Recent lookups of declared registers outside every memory window, by address: the console
  // alone reads and writes two registers some thousand times an input. A copy starts empty, its
  // entries being the original's.
  struct Hit {
    uint32_t addr = 0;
    uint8_t width = 0;      // the register's, kept here with its access: one look answers the check
    bool writable = false;  // not read-only
    Reg* reg = nullptr;
  };
  struct Hits {
    std::array<Hit, 64> at{};
    Hits() = default;
    Hits(const Hits&) {}
    Hits& operator=(const Hits&) {
      at = {};
      return *this;
    }
  };
  // The lookup of the declared register at ADDR when no memory window holds it; reg null otherwise.
  const Hit& register_at(uint32_t addr);
  bool in_window(uint32_t addr) const;

  const Reg* find(uint32_t addr) const;
  Reg* find(uint32_t addr) { return const_cast<Reg*>(std::as_const(*this).find(addr)); }
  Reg& entry(uint32_t addr);  // made (stored 0, undeclared) when there is none
  const Window* window_at(uint32_t addr, unsigned width) const;
  // Whether the chip answers this access (R: its register, when there is one).
  bool answers(const Window* w, const Reg* r, unsigned width, bool write) const;
  // The fault line's text of an access the chip does not answer.
  std::string fault_text(uint32_t addr, unsigned width, bool write, uint32_t value) const;
  void report(uint32_t addr, bool write, const std::string& text);
  // An access the chip answers, through the behaviour.
  static uint32_t load(Reg& r, unsigned width);
  static void store(Reg& r, uint32_t value);
  // The others: memory windows and faults.
  uint32_t read_slowly(uint32_t addr, unsigned width);
  void write_slowly(uint32_t addr, unsigned width, uint32_t value);

  std::deque<Reg> regs_;  // in the order they were made; a deque keeps references across additions
  std::vector<Page> pages_;  // by page number
  mutable size_t last_page_ = 0;  // the page the latest lookup found: accesses come in runs
  uint64_t generation_ = 0;  // counts clear()s: the same number, the same entries in the same places
  Hits hits_;
  std::vector<Window> windows_;
  std::unordered_map<uint32_t, uint8_t> bytes_;  // memory windows, byte by byte
  std::vector<const chip::Block*> blocks_;
  std::set<std::tuple<uint32_t, bool>> reported_;
  std::vector<std::string> faults_;
  std::function<void(const std::string&)> fault_sink_;
  std::vector<RegAccess> log_;
  bool logging_ = false;
};

}  // namespace sim
