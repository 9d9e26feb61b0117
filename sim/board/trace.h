// The trace: every observable output of the simulated board as one line "T=<s.mmm> <event>".
// Every line goes to the echo files and listeners as it is made. The store keeps every line, or,
// for long runs, only the lines a reader (a script) can still look at, and a short tail. With
// nobody listening, a line's time is written into it when it is first read: a fuzz rig's trace
// is mostly never read, and formatting it was a tenth of an input's time.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace sim {

class Trace {
 public:
  static constexpr size_t kTail = 20;  // lines kept in any case, for failure reports

  void emit(uint64_t t_ns, std::string event);
  // The kept lines, oldest first: all of them unless keep_needed_only is on.
  const std::vector<std::string>& lines() const {
    if (!unformatted_t_.empty()) format_unformatted();
    return lines_;
  }
  void clear() {
    lines_.clear();
    unformatted_t_.clear();
    first_ = 0;
    faults_.clear();
    fault_count_ = 0;
  }
  void echo_to(std::FILE* f) { echo_.push_back(f); }
  void on_line(std::function<void(const std::string&)> fn) { listeners_.push_back(std::move(fn)); }

  // Lines are numbered from 0 since the last clear; lines() starts at number first_kept().
  size_t count() const { return first_ + lines_.size(); }
  size_t first_kept() const { return first_; }
  const std::string& line(size_t number) const { return lines()[number - first_]; }

  // With this on, the store drops every line numbered below the reader's mark (but the last
  // kTail); without a mark nothing is needed. Off (the default), it keeps everything.
  void keep_needed_only(bool on);
  // The first line a reader may still look at; kNothing: none.
  static constexpr size_t kNothing = std::numeric_limits<size_t>::max();
  void need_from(size_t number);
  size_t needed_from() const { return needed_from_; }
  // A second reader's mark, kept beside the script's (the live channels' commands, whose checks
  // look back to their latest input); kNothing: none.
  void hold_from(size_t number);

  // Fault lines, "T=<s.mmm> fault <what>": a core fault or lockup of the emulated chip, an access
  // no register model declares. No output filter hides them, and a script fails on one it did
  // not expect. They are counted whatever the store drops, and the first kFaultsKept kept.
  static constexpr size_t kFaultsKept = 100;
  struct Fault {
    size_t number;
    std::string line;
  };
  static bool is_fault(const std::string& event) { return event.rfind("fault ", 0) == 0; }
  static bool is_fault_line(const std::string& line) { return is_fault(event_of(line)); }
  const std::vector<Fault>& faults() const { return faults_; }

  // Input lines, "T=<s.mmm> input <script line>": what a script did to the board (touch, usb,
  // uart, ble ..., reset) and its say text, at the moment it did it, so causes stand beside their
  // effects. They are not the board's output: no expect or reject looks at them.
  static bool is_input(const std::string& event) { return event.rfind("input ", 0) == 0; }
  static bool is_input_line(const std::string& line) { return is_input(event_of(line)); }
  // "T=1.000 led red on" -> "led red on".
  static std::string event_of(const std::string& line) { return line.substr(std::min(line.size(), line.find(' ') + 1)); }
  size_t fault_count() const { return fault_count_; }

  static std::string format(uint64_t t_ns, const std::string& event);
  static std::string hex(const uint8_t* data, size_t len);

 private:
  void drop_unneeded();
  void format_unformatted() const;

  // The last unformatted_t_.size() lines hold their event alone; these are their times.
  mutable std::vector<std::string> lines_;
  mutable std::vector<uint64_t> unformatted_t_;
  size_t first_ = 0;  // number of lines_[0]
  bool needed_only_ = false;
  size_t needed_from_ = kNothing;
  size_t held_from_ = kNothing;
  std::vector<Fault> faults_;
  size_t fault_count_ = 0;
  std::vector<std::FILE*> echo_;
  std::vector<std::function<void(const std::string&)>> listeners_;
};

}  // namespace sim
