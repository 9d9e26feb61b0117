// The trace: every observable output of the simulated board as one line "T=<s.mmm> <event>".
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace sim {

class Trace {
 public:
  void emit(uint64_t t_ns, const std::string& event);
  const std::vector<std::string>& lines() const { return lines_; }
  void clear() { lines_.clear(); }
  void echo_to(std::FILE* f) { echo_.push_back(f); }
  void on_line(std::function<void(const std::string&)> fn) { listeners_.push_back(std::move(fn)); }

  static std::string format(uint64_t t_ns, const std::string& event);
  static std::string hex(const uint8_t* data, size_t len);

 private:
  std::vector<std::string> lines_;
  std::vector<std::FILE*> echo_;
  std::vector<std::function<void(const std::string&)>> listeners_;
};

}  // namespace sim
