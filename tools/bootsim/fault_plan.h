// Faults put on the chip's answers for tests: bytes dropped, corrupted or withheld.
//
// A plan is a comma-separated list of rules ACTION:WHICH[:OFFSET[:ARG]]
//   ACTION  drop      leave out ARG bytes (default 1) from OFFSET on
//           corrupt   XOR the byte at OFFSET with ARG (default 0xFF)
//           withhold  send the bytes before OFFSET and never the rest
//   WHICH   N         the N-th answer the chip sends, counted from 1 since start
//           cXX[#K]   the K-th answer (default the first) to the command with hex code XX
//   OFFSET  byte index in the answer frame, 0 being the start byte (default 0)
// Numbers are decimal or 0x-prefixed hexadecimal. Each rule applies once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bootsim {

class FaultPlan {
 public:
  // Parses spec; an empty spec is a plan without faults. Empty result and *error on bad syntax.
  static std::optional<FaultPlan> parse(const std::string& spec, std::string* error);
  // Adds the rules of another plan (several --fault options).
  void merge(const FaultPlan& other);

  // Applies the rules due for this answer (to the command with code) and counts the answer; the
  // text of each rule that fired ("corrupt:c83:4"), with " (beyond the answer)" when its offset
  // lay past the answer's end.
  std::vector<std::string> apply(uint8_t code, std::vector<uint8_t>& answer);
  bool empty() const { return rules_.empty(); }

 private:
  enum class Action { drop, corrupt, withhold };
  struct Rule {
    Action action;
    uint32_t answer_number;  // 0 when the rule selects by command
    int command;             // -1 when it selects by answer number
    uint32_t occurrence;
    uint32_t offset;
    uint32_t arg;
    bool done;
    std::string text;  // as given
  };
  std::vector<Rule> rules_;
  uint32_t answers_ = 0;
  uint32_t per_command_[256] = {};
};

}  // namespace bootsim
