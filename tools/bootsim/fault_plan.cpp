/*
 * Turns fault specs into rules and carries them out on answer frames. Parsing splits a spec at
 * commas into rules and a rule at colons into fields, and gives up at the first bad one. apply
 * counts the answers, in total and per command code, and changes the bytes in place when a count
 * reaches a rule's number. It has to see the answers once each and in order, or the counts drift
 * from the numbers in the spec.
 */
#include "fault_plan.h"

#include <cstdlib>
#include <sstream>

namespace bootsim {

namespace {

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, sep)) out.push_back(part);
  // getline yields no empty field after a final separator, so it is added here: "drop:1:" becomes
  // three fields, and its empty offset is refused rather than passed over.
  if (!s.empty() && s.back() == sep) out.emplace_back();
  return out;
}

bool number(const std::string& s, int base, uint32_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, base);
  // strtoul accepts a sign and wraps a negative number, so a leading sign is refused by hand.
  if (*end != '\0' || v > 0xFFFFFFFFul || s[0] == '-' || s[0] == '+') return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

std::optional<FaultPlan> FaultPlan::parse(const std::string& spec, std::string* error) {
  FaultPlan plan;
  if (spec.empty()) return plan;
  for (const std::string& text : split(spec, ',')) {
    auto fail = [&](const std::string& why) {
      *error = "fault rule \"" + text + "\": " + why;
      return std::nullopt;
    };
    std::vector<std::string> f = split(text, ':');
    if (f.size() < 2 || f.size() > 4) return fail("expected ACTION:WHICH[:OFFSET[:ARG]]");
    Rule r{Action::drop, 0, -1, 1, 0, 1, false, text};
    if (f[0] == "drop") {
      r.action = Action::drop;
    } else if (f[0] == "corrupt") {
      r.action = Action::corrupt;
      r.arg = 0xFF;
    } else if (f[0] == "withhold") {
      r.action = Action::withhold;
    } else {
      return fail("unknown action");
    }
    const std::string& which = f[1];
    if (!which.empty() && which[0] == 'c') {
      std::vector<std::string> w = split(which.substr(1), '#');
      uint32_t code = 0;
      if (w.size() > 2 || !number(w[0], 16, &code) || code > 0xFF) return fail("bad command code");
      if (w.size() == 2 && (!number(w[1], 0, &r.occurrence) || r.occurrence == 0)) return fail("bad occurrence");
      r.command = static_cast<int>(code);
    } else if (!number(which, 0, &r.answer_number) || r.answer_number == 0) {
      return fail("bad answer number");
    }
    if (f.size() > 2 && !number(f[2], 0, &r.offset)) return fail("bad offset");
    if (f.size() > 3 && (!number(f[3], 0, &r.arg) || r.action == Action::withhold)) return fail("bad argument");
    plan.rules_.push_back(r);
  }
  return plan;
}

void FaultPlan::merge(const FaultPlan& other) { rules_.insert(rules_.end(), other.rules_.begin(), other.rules_.end()); }

std::vector<std::string> FaultPlan::apply(uint8_t code, std::vector<uint8_t>& answer) {
  std::vector<std::string> fired;
  // Both counters advance whether or not a rule is due; the first answer is number 1.
  uint32_t number = ++answers_;
  uint32_t occurrence = ++per_command_[code];
  for (Rule& r : rules_) {
    bool due = r.command < 0 ? r.answer_number == number : (r.command == code && r.occurrence == occurrence);
    if (r.done || !due) continue;
    // Set before the offset is checked, so a rule whose offset lies beyond its answer is used up
    // too.
    r.done = true;
    if (r.offset >= answer.size()) {
      fired.push_back(r.text + " (beyond the answer)");
      continue;
    }
    fired.push_back(r.text);
    auto at = answer.begin() + r.offset;
    switch (r.action) {
      // The count is capped at the bytes left: offset 8 and ARG 5 on a 10-byte answer remove 2. A
      // later rule for the same answer finds it already shortened.
      case Action::drop: answer.erase(at, at + std::min<size_t>(r.arg, answer.end() - at)); break;
      case Action::corrupt: *at ^= static_cast<uint8_t>(r.arg); break;
      case Action::withhold: answer.erase(at, answer.end()); break;
    }
  }
  return fired;
}

}  // namespace bootsim
