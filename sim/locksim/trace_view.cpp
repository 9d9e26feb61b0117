/*
 * Trace lines come in through line(), are filtered, and wait in the queue held_ until drain()
 * prints them from the front. An LED effect still being collected blocks everything behind it,
 * which keeps the output in order of each entry's start. Time advances only with the stamps of
 * incoming lines, so an effect ends when a later stamped line shows the gap, or at finish().
 */
#include "trace_view.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "trace.h"

namespace locksim {
namespace {

// "T=12.345 led blue on" -> 12345 and "led blue on".
bool split(const std::string& line, uint64_t* t_ms, std::string* event) {
  if (line.rfind("T=", 0) != 0) return false;
  const size_t sp = line.find(' ');
  if (sp == std::string::npos) return false;
  char* end = nullptr;
  // The number must end exactly at the space, so "T=12x led" is refused. Adding 0.5 below rounds
  // to the nearest millisecond, as 12.345 may be stored slightly low.
  const double s = std::strtod(line.c_str() + 2, &end);
  if (end != line.c_str() + sp) return false;
  *t_ms = static_cast<uint64_t>(s * 1000 + 0.5);
  *event = line.substr(sp + 1);
  return true;
}

std::string seconds(uint64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000));
  return buf;
}

}  // namespace

const std::vector<std::string>& event_kinds() {
  static const std::vector<std::string> kinds = {"input", "led",   "beep",  "motor",      "log",      "uart-tx", "uart-rx",
                                                 "ble",   "sleep", "wake",  "bootloader", "firmware", "reset",   "fault"};
  return kinds;
}

std::string event_kinds_text() {
  std::string text;
  for (const auto& k : event_kinds()) text += (text.empty() ? "" : ", ") + k;
  return text;
}

// The "log " prefix is cut off before the search, so a pattern's ^ anchors at the log text.
bool quieted(const std::vector<std::regex>& quiet, const std::string& event) {
  if (event.rfind("log ", 0) != 0) return false;
  return std::any_of(quiet.begin(), quiet.end(), [&](const std::regex& re) { return std::regex_search(event.substr(4), re); });
}

bool parse_kinds(const std::string& list, std::vector<std::string>* out, std::string* bad) {
  std::stringstream in(list);
  std::string kind;
  while (std::getline(in, kind, ',')) {
    // Empty items are skipped, so "led,,motor" passes. Spaces are not trimmed: "led, motor" fails
    // on " motor".
    if (kind.empty()) continue;
    const auto& known = event_kinds();
    if (std::find(known.begin(), known.end(), kind) == known.end()) {
      *bad = kind;
      return false;
    }
    out->push_back(kind);
  }
  return true;
}

std::string event_kind(const std::string& event) {
  const std::string word = event.substr(0, event.find(' '));
  // The hyphen is required, so "ble-notify" belongs to ble but a word like "bleep" would not.
  for (const auto& k : event_kinds())
    if (word == k || word.rfind(k + "-", 0) == 0) return k;
  return word;
}

bool TraceView::wanted(const std::string& event) const {
  if (sim::Trace::is_fault(event)) return true;  // whatever the filters say
  const std::string kind = event_kind(event);
  if (!options_.only.empty() && std::find(options_.only.begin(), options_.only.end(), kind) == options_.only.end())
    return false;
  return !quieted(options_.quiet_log, event);
}

void TraceView::line(const std::string& line) {
  uint64_t t_ms = 0;
  std::string event;
  const bool timed = split(line, &t_ms, &event);
  // Done before filtering, so even a line that is not printed moves time on and can end an effect.
  if (timed) close_effects(t_ms, false);
  if (timed && !wanted(event)) return drain();
  // "led blue on": collected into the LED's open effect, or the start of a new one.
  if (timed && options_.compact_led && event.rfind("led ", 0) == 0) {
    const size_t sp = event.rfind(' ');
    const std::string led = event.substr(4, sp - 4);
    const bool on = event.substr(sp + 1) == "on";
    auto it = open_.find(led);
    if (it == open_.end()) {
      held_.push_back(Entry{"", led, {}, true});
      // Positions count from the first entry ever held: with 10 dropped and 3 now held, the newest
      // is 12. They stay valid while the front is popped.
      it = open_.emplace(led, dropped_front_ + held_.size() - 1).first;
    }
    held_[it->second - dropped_front_].toggles.push_back({t_ms, on, line});
    return drain();
  }
  held_.push_back(Entry{line, "", {}, false});
  drain();
}

void TraceView::close_effects(uint64_t now_ms, bool all) {
  for (auto it = open_.begin(); it != open_.end();) {
    Entry& e = held_[it->second - dropped_front_];
    // With a last toggle at 1000 ms, a line at 1500 keeps the effect open and one at 1501 closes
    // it.
    if (all || now_ms > e.toggles.back().t_ms + kEffectGapMs) {
      e.open = false;
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
}

// Needs a first toggle that is on and at least one after it, or lit would be empty when
// dereferenced; drain() ensures both. Toggles on 1.000, off 1.100, on 1.300, off 1.400 give lit
// spans 100 and 100 and a dark span 200: "blinks 2 times, 0.100 s on, 0.200 s off".
std::string TraceView::summary(const Entry& e) {
  // Lit spans: from each "on" to the next "off".
  std::vector<uint64_t> lit, dark;
  for (size_t i = 0; i + 1 < e.toggles.size(); i++)
    (e.toggles[i].on ? lit : dark).push_back(e.toggles[i + 1].t_ms - e.toggles[i].t_ms);
  const auto [lo, hi] = std::minmax_element(lit.begin(), lit.end());
  const uint64_t first = e.toggles.front().t_ms, last = e.toggles.back().t_ms;
  std::string text = "T=" + seconds(first) + " led " + e.led + " ";
  // Equal lit spans are a blink; spans that swell and fade are a breathing glow (duty cycle).
  if (*hi - *lo <= 2) {
    text += "blinks " + std::to_string(lit.size()) + " times, " + seconds(*lo) + " s on";
    if (!dark.empty()) text += ", " + seconds(*std::min_element(dark.begin(), dark.end())) + " s off";
  } else {
    text += "breathes for " + seconds(last - first) + " s (" + std::to_string(lit.size()) + " pulses)";
  }
  text += ", until T=" + seconds(last);
  if (e.toggles.back().on) text += ", then stays on";
  return text;
}

void TraceView::drain() {
  while (!held_.empty() && !held_.front().open) {
    const Entry& e = held_.front();
    if (e.led.empty()) {
      std::fprintf(out_, "%s\n", e.text.c_str());
    } else if (e.toggles.size() < 4 || !e.toggles.front().on) {
      // Too short for an effect, or starting with off: the original lines are printed together at
      // the first one's place.
      for (const auto& t : e.toggles) std::fprintf(out_, "%s\n", t.line.c_str());
    } else {
      std::fprintf(out_, "%s\n", summary(e).c_str());
    }
    held_.pop_front();
    // Must keep step with pop_front(), or the positions in open_ would point at wrong entries.
    dropped_front_++;
  }
  std::fflush(out_);
}

void TraceView::finish() {
  close_effects(0, true);
  drain();
}

}  // namespace locksim
