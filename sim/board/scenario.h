// locksim scripts: one command a line, times in virtual seconds.
#pragma once
#include <functional>
#include <istream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "board.h"

namespace sim {

class Scenario {
 public:
  // run_for lets the caller pace or interleave the board's runs (locksim's real-time mode).
  using Runner = std::function<void(Board&, double seconds)>;
  Scenario(Board& board, std::ostream& err, Runner runner = nullptr);

  bool run(std::istream& script);             // stops at the first failing line
  bool run_line(const std::string& line);     // one command; false when it failed
  static bool parse_hex(const std::string& text, std::vector<uint8_t>* out);

 private:
  bool expect(const std::string& pattern, double seconds);
  bool reject(const std::string& pattern, double seconds);
  void run_for(double seconds);
  bool find_from_cursor(const std::regex& re, size_t* at) const;
  void fail(const std::string& what);

  Board& board_;
  std::ostream& err_;
  Runner runner_;
  size_t cursor_ = 0;  // first trace line after the one the previous expect matched
  unsigned line_no_ = 0;
};

}  // namespace sim
