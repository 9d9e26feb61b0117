/*
 * Turns events into timestamped lines, passes them to echo files and listeners, and stores them.
 * With nobody listening and no fault, emit() stores the bare event and its time apart, and
 * format_unformatted() joins them later. While needed_only_ is on, each emit and each moved mark
 * may also trim the front of the store.
 */
#include "trace.h"

namespace sim {

std::string Trace::format(uint64_t t_ns, const std::string& event) {
  // Milliseconds are cut, not rounded: 1234999999 ns gives T=1.234.
  const uint64_t ms = t_ns / 1000000u;
  char head[40];
  std::snprintf(head, sizeof head, "T=%llu.%03llu ", static_cast<unsigned long long>(ms / 1000u),
                static_cast<unsigned long long>(ms % 1000u));
  return head + event;
}

std::string Trace::hex(const uint8_t* data, size_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (size_t i = 0; i < len; i++) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

void Trace::emit(uint64_t t_ns, std::string event) {
  const bool fault = is_fault(event);
  if (echo_.empty() && listeners_.empty() && !fault) {
    unformatted_t_.push_back(t_ns);
    lines_.push_back(std::move(event));
  } else {
    // Unformatted lines must form the end of the store, so the waiting ones are finished before a
    // formatted line is appended.
    if (!unformatted_t_.empty()) format_unformatted();
    std::string line = format(t_ns, event);
    for (std::FILE* f : echo_) {
      std::fputs(line.c_str(), f);
      std::fputc('\n', f);
      std::fflush(f);
    }
    if (fault) {
      // The line is not stored yet, so count() is the number it is about to get.
      if (faults_.size() < kFaultsKept) faults_.push_back({count(), line});
      fault_count_++;
    }
    for (auto& fn : listeners_) fn(line);
    lines_.push_back(std::move(line));
  }
  if (needed_only_) drop_unneeded();
}

void Trace::format_unformatted() const {
  const size_t first = lines_.size() - unformatted_t_.size();
  for (size_t i = 0; i < unformatted_t_.size(); i++) lines_[first + i] = format(unformatted_t_[i], lines_[first + i]);
  unformatted_t_.clear();
}

void Trace::keep_needed_only(bool on) {
  needed_only_ = on;
  if (on) drop_unneeded();
}

void Trace::need_from(size_t number) {
  needed_from_ = number;
  if (needed_only_) drop_unneeded();
}

void Trace::hold_from(size_t number) {
  held_from_ = number;
  if (needed_only_) drop_unneeded();
}

// Drops in batches of at least half of what is kept, so each line is moved a bounded number of
// times: the store holds at most about twice the needed lines and the tail.
void Trace::drop_unneeded() {
  size_t keep_from = count() > kTail ? count() - kTail : 0;
  // An unset mark is the largest size_t and never wins. With 300 lines, a tail of 20 and one mark
  // at 250, keep_from is 250.
  keep_from = std::min({keep_from, needed_from_, held_from_});
  if (keep_from <= first_) return;
  const size_t unneeded = keep_from - first_;
  if (unneeded < 64 || unneeded < lines_.size() / 2) return;
  const size_t formatted = lines_.size() - unformatted_t_.size();
  // Formatted lines come first, so dropping 100 lines of which 70 are formatted removes 30 times.
  if (unneeded > formatted)
    unformatted_t_.erase(unformatted_t_.begin(), unformatted_t_.begin() + static_cast<std::ptrdiff_t>(unneeded - formatted));
  lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(unneeded));
  first_ = keep_from;
}

}  // namespace sim
