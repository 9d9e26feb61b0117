// What locksim prints of the trace: a choice of event kinds, log lines left out by pattern,
// and LED effects folded into one line each. Printing only: scripts and --trace FILE still
// get every line.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace locksim {

struct ViewOptions {
  std::vector<std::string> only;         // event kinds to print; empty: all
  std::vector<std::regex> quiet_log;     // log lines matching any of these are left out
  bool compact_led = false;              // an LED effect (blinking, breathing) as one line
};

// The event kinds --only accepts; "ble" takes in every ble-* event.
const std::vector<std::string>& event_kinds();
// The kind of one event ("ble-notify ef01.." -> "ble", "motor unlock" -> "motor"): the listed
// kind it belongs to, else its first word.
std::string event_kind(const std::string& event);
// "led, beep, ...": the kinds, for help and usage errors.
std::string event_kinds_text();
// Splits "led,motor" into kinds; false (and the bad name in *bad) for a kind not in the list.
bool parse_kinds(const std::string& list, std::vector<std::string>* out, std::string* bad);
// True for a log event ("log TEXT", a trace line without its time) whose text matches one of
// QUIET (--quiet-log).
bool quieted(const std::vector<std::regex>& quiet, const std::string& event);

class TraceView {
 public:
  // Toggles of one LED closer than this belong to the same effect.
  static constexpr uint64_t kEffectGapMs = 500;

  TraceView(ViewOptions options, std::FILE* out) : options_(std::move(options)), out_(out) {}
  ~TraceView() { finish(); }
  void line(const std::string& line);  // one trace line, "T=<s.mmm> <event>"
  void finish();                       // prints whatever is held back

 private:
  struct Toggle {
    uint64_t t_ms;
    bool on;
    std::string line;
  };
  struct Entry {
    std::string text;          // a line to print as it is, when led is empty
    std::string led;           // an LED effect being collected
    std::vector<Toggle> toggles;
    bool open = false;
  };
  bool wanted(const std::string& event) const;
  void close_effects(uint64_t now_ms, bool all);
  void drain();
  static std::string summary(const Entry& e);

  ViewOptions options_;
  std::FILE* out_;
  std::deque<Entry> held_;              // in trace order; printed once nothing before is open
  std::map<std::string, size_t> open_;  // LED name -> index in held_ of its open effect
  size_t dropped_front_ = 0;            // entries printed, for the indexes in open_
};

}  // namespace locksim
