#include "scenario.h"

#include "central.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <regex>
#include <sstream>

namespace sim {
namespace {

std::string trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

// The words of TEXT with one space between them: a line as its input trace line shows it.
std::string words(const std::string& text) {
  std::istringstream in(text);
  std::string out, w;
  while (in >> w) out += (out.empty() ? "" : " ") + w;
  return out;
}

bool parse_seconds(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// The regex library copies a group once per repetition, and overflows reading a huge count.
constexpr int kMaxRepetition = 1000;

// False when a repetition count of PATTERN ("{n}", "{n,}", "{n,m}", closed or not) is above
// kMaxRepetition, or a back-reference number has more than four digits. The pattern is read as
// the ECMAScript grammar of std::regex reads it, since a brace the compiler takes for a count
// must not pass here as text:
//  - an escape is the same in and out of a bracket expression: "\cX" takes X, digits run whole;
//  - a ']' ends a bracket expression wherever it stands, even first: "[]" matches nothing,
//    "[^]" anything, and in "[]a]" the "a]" comes after the class;
//  - "[:name:]", "[.name.]" and "[=name=]" inside one run to their own closing pair.
// Where a stricter reading refuses a pattern the compiler would take, that is the safe side.
bool repetitions_bounded(const std::string& pattern) {
  const size_t n = pattern.size();
  bool in_class = false;
  for (size_t i = 0; i < n; i++) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < n && pattern[i + 1] == 'c') {
        i += 2;
        continue;
      }
      size_t digits = 0;
      while (i + 1 < n && std::isdigit(static_cast<unsigned char>(pattern[i + 1]))) {
        if (++digits > 4) return false;
        i++;
      }
      if (digits == 0) i++;
    } else if (in_class) {
      if (c == ']') {
        in_class = false;
      } else if (c == '[' && i + 1 < n && (pattern[i + 1] == ':' || pattern[i + 1] == '.' || pattern[i + 1] == '=')) {
        // The name runs to the first ':' (or '.', '='), which must be followed by ']'; otherwise
        // the compiler refuses the pattern there, before anything after it.
        const size_t close = pattern.find(pattern[i + 1], i + 2);
        if (close == std::string::npos || close + 1 >= n || pattern[close + 1] != ']') return true;
        i = close + 1;
      }
    } else if (c == '[') {
      in_class = true;
      if (i + 1 < n && pattern[i + 1] == '^') i++;
    } else if (c == '{') {
      size_t digits = 0;
      long value = 0;
      for (size_t j = i + 1; j < n && (std::isdigit(static_cast<unsigned char>(pattern[j])) || pattern[j] == ','); j++) {
        if (pattern[j] == ',') {
          digits = 0;
          value = 0;
          continue;
        }
        if (++digits > 4) return false;
        value = value * 10 + (pattern[j] - '0');
        if (value > kMaxRepetition) return false;
      }
    }
  }
  return true;
}

// expect and reject: "PATTERN within S" or "PATTERN" (default time limit). The pattern is all
// the text before " within S", whatever it ends with; in double quotes, the text between them.
// Without "within" or quotes, a pattern ending in a separate number is refused: older scripts
// meant that number as the time limit.
struct Window {
  std::shared_ptr<const std::regex> re;
  std::string pattern;
  double seconds = Scenario::kDefaultWithin;
};

Window parse_window(ScriptArgs& args) {
  const std::string cmd = args.command();
  const std::string text = args.rest();
  Window w;
  static const std::regex within(R"(^(.*\S)\s+within\s+(\S+)$)");
  std::smatch m;
  if (text.empty() || text.rfind("within ", 0) == 0) throw ScriptError(cmd + " needs a pattern: " + cmd + " PATTERN [within S]");
  if (std::regex_match(text, m, within)) {
    w.pattern = m[1];
    if (!parse_seconds(m[2], &w.seconds)) throw ScriptError("within takes a time in seconds, not '" + m[2].str() + "'");
    if (w.seconds < 0) throw ScriptError("negative time " + m[2].str());
  } else {
    w.pattern = text;
  }
  // "PATTERN" in double quotes is the text between them, whatever it holds.
  const bool quoted = w.pattern.size() >= 2 && w.pattern.front() == '"' && w.pattern.back() == '"';
  if (quoted) w.pattern = w.pattern.substr(1, w.pattern.size() - 2);
  const size_t sp = text.find_last_of(" \t");
  double ignored;
  if (!quoted && w.pattern == text && sp != std::string::npos && parse_seconds(text.substr(sp + 1), &ignored)) {
    const std::string head = trim(text.substr(0, sp));
    throw ScriptError("'" + cmd + " " + text + "': a trailing number is no longer a time limit; write '" + cmd + " " +
                      head + " within " + text.substr(sp + 1) + "' for a time limit, or '" + cmd + " \"" + text +
                      "\"' to look for that text");
  }
  if (!repetitions_bounded(w.pattern))
    throw ScriptError("bad pattern /" + w.pattern + "/: a repetition count above " + std::to_string(kMaxRepetition) +
                      " or a back-reference number that long");
  try {
    w.re = std::make_shared<const std::regex>(w.pattern);
  } catch (const std::regex_error& e) {
    throw ScriptError("bad pattern /" + w.pattern + "/: " + e.what());
  }
  return w;
}

std::vector<uint8_t> hex_bytes(ScriptArgs& args) {
  std::vector<uint8_t> bytes;
  if (!Scenario::parse_hex(args.rest(), &bytes) || bytes.empty())
    throw ScriptError(args.command() + " takes hexadecimal bytes (pairs of digits, spaces allowed)");
  return bytes;
}

// One of two words, and nothing after it: true for the first.
bool either(ScriptArgs& args, const char* yes, const char* no) {
  const std::string v = args.word((std::string(yes) + " or " + no).c_str());
  if (v != yes && v != no) throw ScriptError(args.command() + " takes " + yes + " or " + no + ", not '" + v + "'");
  args.done();
  return v == yes;
}

// A command without arguments that does one thing to the board.
ScriptStep board_action(ScriptArgs& args, void (Board::*action)()) {
  args.done();
  return [action](Scenario& sc) { return (sc.board().*action)(), true; };
}

// An attribute handle: 0x0015 or 21.
uint16_t handle(ScriptArgs& args) {
  const std::string t = args.word("a handle");
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(t.c_str(), &end, 0);
  if (*end != '\0' || errno != 0 || v < 0 || v > 0xFFFF) throw ScriptError(args.command() + " takes a handle 0..0xffff, not '" + t + "'");
  return static_cast<uint16_t>(v);
}

// Six bytes written most significant first with colons, as addresses are shown to people; kept
// least significant first, as on the air.
bool parse_ble_address(const std::string& text, BleAddress* out) {
  static const std::regex form("([0-9a-fA-F]{2}:){5}[0-9a-fA-F]{2}");
  if (!std::regex_match(text, form)) return false;
  for (size_t i = 0; i < 6; i++) (*out)[5 - i] = static_cast<uint8_t>(std::stoul(text.substr(3 * i, 2), nullptr, 16));
  return true;
}

// The board's central for one step, waiting for the lock's answers on the script's pace.
class Phone {
 public:
  explicit Phone(Scenario& sc) : c_(sc.board().central()) { c_.set_runner([&sc](double s) { sc.run_for(s); }); }
  ~Phone() { c_.set_runner(nullptr); }
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;
  Central* operator->() { return &c_; }

 private:
  Central& c_;
};

int finger(ScriptArgs& args) { return static_cast<int>(args.integer("a finger identity", 0, 0x7fffffff)); }

// The ADC's reading (0..4095), or the cell's voltage with a V ("3.3V"), converted as the board's
// divider does: volts * 4095 / 4.4, rounded.
uint16_t battery_reading(ScriptArgs& args) {
  const std::string t = args.word("a reading or volts");
  const std::string range = "a reading 0.." + std::to_string(Gpio::kBatteryFullScale) + " or volts 0.." +
                            seconds_text(Gpio::kBatteryFullScaleMv / 1000.0) + "V such as 3.3V, not '" + t + "'";
  double volts = 0;
  if (t.size() > 1 && (t.back() == 'V' || t.back() == 'v')) {
    if (!parse_seconds(t.substr(0, t.size() - 1), &volts) || volts < 0 || volts * 1000 > Gpio::kBatteryFullScaleMv)
      throw ScriptError("battery takes " + range);
    return static_cast<uint16_t>(std::lround(volts * 1000 * Gpio::kBatteryFullScale / Gpio::kBatteryFullScaleMv));
  }
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(t.c_str(), &end, 10);
  if (t.empty() || *end != '\0' || errno != 0 || v < 0 || v > Gpio::kBatteryFullScale) throw ScriptError("battery takes " + range);
  return static_cast<uint16_t>(v);
}

// The command table. A new command is one entry: its name, its usage and its parser, which
// reads the arguments now and returns what the command does when the script reaches it.
const std::vector<ScriptCommand> kCommands = {
    {"wait", "wait S",
     [](ScriptArgs& a) -> ScriptStep {
       const double s = a.seconds("a time in seconds");
       a.done();
       return [s](Scenario& sc) { return sc.run_for(s), true; };
     },
     ScriptRole::passive},
    {"touch", "touch F [S]",
     [](ScriptArgs& a) -> ScriptStep {
       const int f = finger(a);
       const double s = a.optional_seconds("a time in seconds").value_or(0.3);
       a.done();
       return [f, s](Scenario& sc) {
         sc.board().press(f);
         sc.run_for(s);
         sc.board().lift();
         return true;
       };
     }},
    {"press", "press F",
     [](ScriptArgs& a) -> ScriptStep {
       const int f = finger(a);
       a.done();
       return [f](Scenario& sc) { return sc.board().press(f), true; };
     }},
    {"lift", "lift", [](ScriptArgs& a) { return board_action(a, &Board::lift); }},
    {"usb", "usb on|off",
     [](ScriptArgs& a) -> ScriptStep {
       return [on = either(a, "on", "off")](Scenario& sc) { return sc.board().set_usb(on), true; };
     }},
    {"pin16", "pin16 high|low",
     [](ScriptArgs& a) -> ScriptStep {
       return [high = either(a, "high", "low")](Scenario& sc) { return sc.board().set_pin16(high), true; };
     }},
    {"battery", "battery READING|VOLTSV",
     [](ScriptArgs& a) -> ScriptStep {
       const auto v = battery_reading(a);
       a.done();
       return [v](Scenario& sc) { return sc.board().set_battery(v), true; };
     }},
    {"ble connect", "ble connect [ADDR]",
     [](ScriptArgs& a) -> ScriptStep {
       const std::string text = a.rest();
       BleAddress address = Central::kDefaultAddress;
       if (!text.empty() && !parse_ble_address(text, &address))
         throw ScriptError("ble connect takes an address such as c0:ff:ee:00:01:01, not '" + text + "'");
       return [address](Scenario& sc) {
         sc.board().radio_hookup().select_central(address);
         return sc.board().ble_connect(), true;
       };
     }},
    {"ble disconnect", "ble disconnect", [](ScriptArgs& a) { return board_action(a, &Board::ble_disconnect); }},
    {"ble write", "ble write HEX",
     [](ScriptArgs& a) -> ScriptStep {
       return [bytes = hex_bytes(a)](Scenario& sc) { return sc.board().ble_write(bytes), true; };
     }},
    {"ble write-handle", "ble write-handle HANDLE HEX",
     [](ScriptArgs& a) -> ScriptStep {
       const uint16_t h = handle(a);
       return [h, bytes = hex_bytes(a)](Scenario& sc) {
         att::Pdu answer;
         Phone phone(sc);
         return phone->write(h, bytes, &answer) || sc.fail("ble write-handle: " + phone->error());
       };
     }},
    {"ble read", "ble read HANDLE",
     [](ScriptArgs& a) -> ScriptStep {
       const uint16_t h = handle(a);
       a.done();
       return [h](Scenario& sc) {
         att::Pdu answer;
         Phone phone(sc);
         return phone->read(h, &answer) || sc.fail("ble read: " + phone->error());
       };
     }},
    {"ble discover", "ble discover",
     [](ScriptArgs& a) -> ScriptStep {
       a.done();
       return [](Scenario& sc) {
         GattDatabase db;
         Phone phone(sc);
         return phone->discover(&db) || sc.fail("ble discover: " + phone->error());
       };
     }},
    {"ble att", "ble att HEX",
     [](ScriptArgs& a) -> ScriptStep {
       return [pdu = hex_bytes(a)](Scenario& sc) {
         Phone phone(sc);
         // Commands and confirmations have no answer to wait for.
         if (att::is_command(pdu[0]) || pdu[0] == att::kConfirm) return phone->post(pdu), true;
         att::Pdu answer;
         return phone->request(pdu, &answer) || sc.fail("ble att: " + phone->error());
       };
     }},
    {"ble pair", "ble pair",
     [](ScriptArgs& a) -> ScriptStep {
       a.done();
       return [](Scenario& sc) {
         Phone phone(sc);
         return phone->pair().has_value() || sc.fail("ble pair: " + phone->error());
       };
     }},
    {"uart", "uart HEX",
     [](ScriptArgs& a) -> ScriptStep {
       return [bytes = hex_bytes(a)](Scenario& sc) { return sc.board().uart_receive(bytes), true; };
     }},
    {"reset", "reset",
     [](ScriptArgs& a) -> ScriptStep {
       a.done();
       return [](Scenario& sc) {
         sc.board().power_cycle();
         std::string err;
         return sc.board().power_on(&err) || sc.fail("power-on failed: " + err);
       };
     }},
    {"say", "say TEXT",
     [](ScriptArgs& a) -> ScriptStep {
       return [text = a.text()](Scenario& sc) { return sc.say(text), true; };
     },
     ScriptRole::passive},
    {"expect", "expect PATTERN [within S]",
     [](ScriptArgs& a) -> ScriptStep {
       return [w = parse_window(a)](Scenario& sc) { return sc.expect(*w.re, w.pattern, w.seconds); };
     },
     ScriptRole::check},
    {"reject", "reject PATTERN [within S]",
     [](ScriptArgs& a) -> ScriptStep {
       return [w = parse_window(a)](Scenario& sc) { return sc.reject(*w.re, w.pattern, w.seconds); };
     },
     ScriptRole::check},
};

}  // namespace

ScriptArgs::ScriptArgs(std::string command, std::string text) : command_(std::move(command)), text_(std::move(text)) {}

std::string ScriptArgs::next() {
  const size_t start = text_.find_first_not_of(" \t\r", pos_);
  if (start == std::string::npos) {
    pos_ = text_.size();
    return "";
  }
  const size_t end = text_.find_first_of(" \t\r", start);
  pos_ = end == std::string::npos ? text_.size() : end;
  return text_.substr(start, pos_ - start);
}

std::optional<double> ScriptArgs::optional_seconds(const char* what) {
  const std::string t = next();
  if (t.empty()) return std::nullopt;
  double v;
  if (!parse_seconds(t, &v)) throw ScriptError(command_ + " takes " + what + ", not '" + t + "'");
  if (v < 0) throw ScriptError(command_ + ": negative time " + t);
  return v;
}

double ScriptArgs::seconds(const char* what) {
  const auto v = optional_seconds(what);
  if (!v) throw ScriptError(command_ + " needs " + what);
  return *v;
}

long ScriptArgs::integer(const char* what, long min, long max) {
  const std::string t = next();
  if (t.empty()) throw ScriptError(command_ + " needs " + what);
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(t.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || v < min || v > max) throw ScriptError(command_ + " takes " + what + ", not '" + t + "'");
  return v;
}

std::string ScriptArgs::word(const char* what) {
  const std::string t = next();
  if (t.empty()) throw ScriptError(command_ + " needs " + what);
  return t;
}

std::string ScriptArgs::rest() {
  std::string t = trim(text_.substr(pos_));
  pos_ = text_.size();
  return t;
}

std::string ScriptArgs::text() {
  std::string t = text_.substr(std::min(text_.size(), pos_ + 1));
  pos_ = text_.size();
  return t.substr(0, t.find_last_not_of(" \t\r") + 1);
}

void ScriptArgs::done() {
  const std::string t = trim(text_.substr(pos_));
  if (!t.empty()) throw ScriptError(command_ + ": unexpected '" + t + "'");
}

Scenario::Scenario(Board& board, std::ostream& err, Runner runner)
    : board_(board), err_(err), runner_(std::move(runner)) {}

const std::vector<ScriptCommand>& Scenario::commands() { return kCommands; }

bool Scenario::parse_hex(const std::string& text, std::vector<uint8_t>* out) {
  std::string digits;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits.push_back(c);
  }
  if (digits.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < digits.size(); i += 2) out->push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return true;
}

void Scenario::run_for(double seconds) {
  if (runner_)
    runner_(board_, seconds);
  else
    board_.run_for(seconds);
  report_new_faults();
}

bool Scenario::find_from_cursor(const std::regex& re, size_t* at) const {
  const Trace& trace = board_.trace();
  for (size_t i = cursor_; i < trace.count(); i++)
    if (!Trace::is_input_line(trace.line(i)) && std::regex_search(trace.line(i), re)) {
      *at = i;
      return true;
    }
  return false;
}

bool Scenario::fail(const std::string& what) {
  err_ << name_ << ":" << line_no_ << ": " << what << passes() << "\n";
  return print_last_lines(), false;
}

// " (pass 3 of 31 of the repeat on line 10)" inside blocks, innermost first; "" outside.
std::string Scenario::passes() const {
  std::string out;
  for (auto it = passes_.rbegin(); it != passes_.rend(); ++it) {
    const Line& l = steps_[it->begin];
    out += std::string(out.empty() ? " (" : ", ") + "pass " + std::to_string(l.repeat - it->left + 1) + " of " +
           std::to_string(l.repeat) + " of the repeat on line " + std::to_string(l.number);
  }
  return out.empty() ? out : out + ")";
}

// The last kTail lines the filter keeps among those the store holds; fault lines always.
void Scenario::print_last_lines() {
  const auto& lines = board_.trace().lines();
  std::vector<const std::string*> shown;
  size_t left_out = 0;
  for (auto it = lines.rbegin(); it != lines.rend() && shown.size() < Trace::kTail; ++it) {
    if (!report_keeps_ || Trace::is_fault_line(*it) || report_keeps_(*it))
      shown.push_back(&*it);
    else
      left_out++;
  }
  err_ << "last trace lines";
  if (left_out) err_ << " (" << left_out << (left_out == 1 ? " line" : " lines") << " among them left out by --quiet-log)";
  err_ << ":\n";
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) err_ << "  " << **it << "\n";
}

void Scenario::say(const std::string& text) {
  board_.note("input say " + text);
  if (story_) *story_ << text << std::endl;
}

// The window opens at the later of the previous match and the start of the input this expect
// checks: a line that came out before its cause cannot stand for it.
bool Scenario::expect(const std::regex& re, const std::string& pattern, double seconds) {
  const uint64_t until = board_.now_ns() + static_cast<uint64_t>(seconds * 1e9 + 0.5);
  Trace& trace = board_.trace();
  size_t scanned = std::max(cursor_, cause_);  // each line is matched once, however many slices the wait takes
  for (;;) {
    for (; scanned < trace.count(); scanned++)
      if (!Trace::is_input_line(trace.line(scanned)) && std::regex_search(trace.line(scanned), re)) {
        matched(scanned);
        return true;
      }
    // Whether this expect matches later or fails, nothing looks at the lines scanned again.
    trace.need_from(scanned);
    if (board_.now_ns() >= until) break;
    // Run in short slices so the script continues close to the moment the line appeared.
    const double left = static_cast<double>(until - board_.now_ns()) / 1e9;
    run_for(left < 0.001 ? left : 0.001);
  }
  return fail("expected /" + pattern + "/ within " + seconds_text(seconds) + " s");
}

void Scenario::matched(size_t number) {
  const Trace& trace = board_.trace();
  cursor_ = number + 1;
  if (story_) *story_ << "    " << trace.line(number) << std::endl;
  if (Trace::is_fault_line(trace.line(number))) matched_faults_.push_back(number);
}

// A reject looks further back than an expect (from the previous match, not from its cause), so
// that a check errs towards failing.
bool Scenario::reject(const std::regex& re, const std::string& pattern, double seconds) {
  run_for(seconds);
  size_t at = 0;
  if (!find_from_cursor(re, &at)) return true;
  return fail("rejected /" + pattern + "/ appeared: " + board_.trace().line(at));
}

Scenario::Line Scenario::parse_line(const std::string& text) {
  // The first two words, and where each ends: a two-word entry ("ble write") wins over a one-word one.
  auto word_at = [&text](size_t from, size_t* end) {
    const size_t start = std::min(text.size(), text.find_first_not_of(" \t\r", from));
    *end = std::min(text.size(), text.find_first_of(" \t\r", start));
    return text.substr(start, *end - start);
  };
  size_t end1 = 0, end2 = 0;
  const std::string first = word_at(0, &end1);
  const std::string second = word_at(end1, &end2);
  const ScriptCommand* found = nullptr;
  size_t args_at = end1;
  for (const auto& c : kCommands)
    if (!second.empty() && c.name == first + " " + second) found = &c, args_at = end2;
  if (!found)
    for (const auto& c : kCommands)
      if (c.name == first) found = &c;
  if (!found) {
    std::string subs;
    for (const auto& c : kCommands)
      if (std::string(c.name).rfind(first + " ", 0) == 0) subs += (subs.empty() ? "" : ", ") + std::string(c.usage);
    if (!subs.empty()) throw ScriptError("'" + trim(text) + "': " + first + " takes " + subs);
    throw ScriptError("unknown command '" + first + "'");
  }
  ScriptArgs args(found->name, text.substr(args_at));
  try {
    return {0, found->parse(args), found->role, words(text)};
  } catch (const ScriptError& e) {
    throw ScriptError(std::string(e.what()) + " (usage: " + found->usage + ")");
  }
}

// "repeat N" opens a block, "end" closes the innermost one; false for any other line.
bool Scenario::parse_block(const std::string& text, unsigned number, std::vector<size_t>* open) {
  std::istringstream in(text);
  std::string word;
  in >> word;
  if (word != "repeat" && word != "end") return false;
  ScriptArgs args(word, text.substr(text.find(word) + word.size()));
  Line line{number, nullptr, ScriptRole::passive, words(text)};
  if (word == "repeat") {
    try {
      line.repeat = args.integer(("a count 1.." + std::to_string(kMaxRepeat)).c_str(), 1, kMaxRepeat);
      args.done();
    } catch (const ScriptError& e) {
      throw ScriptError(std::string(e.what()) + " (usage: repeat N, the lines to repeat, end)");
    }
    open->push_back(steps_.size());
  } else {
    args.done();
    if (open->empty()) throw ScriptError("end without a repeat before it");
    line.end = true;
    line.partner = open->back();
    steps_[open->back()].partner = steps_.size();
    open->pop_back();
  }
  steps_.push_back(std::move(line));
  return true;
}

bool Scenario::load(std::istream& script, const std::string& name) {
  name_ = name;
  steps_.clear();
  bool parsed = true;
  std::vector<size_t> open;  // the repeat lines whose end is still to come
  std::string raw;
  for (unsigned n = 1; std::getline(script, raw); n++) {
    const std::string text = raw.substr(0, raw.find('#'));
    if (trim(text).empty()) continue;
    try {
      if (parse_block(text, n, &open)) continue;
      steps_.push_back(parse_line(text));
      steps_.back().number = n;
    } catch (const ScriptError& e) {
      err_ << name_ << ":" << n << ": " << e.what() << "\n";
      parsed = false;
    }
  }
  for (size_t at : open) {
    err_ << name_ << ":" << steps_[at].number << ": repeat without its end (usage: repeat N, the lines to repeat, end)\n";
    parsed = false;
  }
  if (!parsed) steps_.clear();
  need_trace(0);
  return parsed;
}

bool Scenario::run() {
  bool held = true;
  passes_.clear();
  for (size_t i = 0; i < steps_.size() && held; i++) {
    const Line& l = steps_[i];
    line_no_ = l.number;
    if (l.repeat) {
      passes_.push_back({i, l.repeat});
      continue;
    }
    if (l.end) {
      if (--passes_.back().left > 0)
        i = l.partner;  // the block's first line comes next
      else
        passes_.pop_back();
      continue;
    }
    // Inside a block the checks before this line run again.
    need_trace(passes_.empty() ? i : passes_.front().begin);
    if (l.role == ScriptRole::input) {
      Trace& trace = board_.trace();
      cause_ = trace.count();
      board_.note("input " + l.text);
      if (story_) *story_ << "    " << trace.line(trace.count() - 1) << std::endl;
    }
    held = l.step(*this);
    report_new_faults();
  }
  if (held) need_trace(steps_.size());
  return report_unexpected_faults() && held;
}

bool Scenario::run_line(const std::string& text, std::string* usage_error) {
  usage_error->clear();
  const std::string code = text.substr(0, text.find('#'));
  if (trim(code).empty()) return true;
  Line line;
  try {
    line = parse_line(code);
  } catch (const ScriptError& e) {
    *usage_error = e.what();
    return false;
  }
  line_no_++;
  // The store may have dropped lines a live session's windows still point at: they begin at
  // the oldest line kept.
  const size_t kept = board_.trace().first_kept();
  cursor_ = std::max(cursor_, kept);
  cause_ = std::max(cause_, kept);
  if (line.role == ScriptRole::input) cause_ = board_.trace().count();
  const bool held = line.step(*this);
  report_new_faults();
  return held;
}

size_t Scenario::unexpected_faults() const { return board_.trace().fault_count() - matched_faults_.size(); }

// A fault is told the moment the step it came out in ends, so a long run shows it at once; the
// verdict waits for the end of the run, since a later expect may be looking for it.
void Scenario::report_new_faults() {
  const auto& faults = board_.trace().faults();
  for (; faults_told_ < faults.size(); faults_told_++)
    err_ << name_ << ":" << line_no_ << ": fault: " << faults[faults_told_].line << "\n";
}

bool Scenario::report_unexpected_faults() {
  const size_t n = unexpected_faults();
  if (n == 0) return true;
  err_ << name_ << ": " << n << (n == 1 ? " fault line" : " fault lines") << " that no expect matched:\n";
  for (const auto& f : board_.trace().faults())
    if (std::find(matched_faults_.begin(), matched_faults_.end(), f.number) == matched_faults_.end())
      err_ << "  " << f.line << "\n";
  if (board_.trace().fault_count() > board_.trace().faults().size()) err_ << "  ...\n";
  return print_last_lines(), false;
}

// The trace lines still needed before step FROM runs: those since the last match while an
// expect or reject is still to come, none after the last.
void Scenario::need_trace(size_t from) {
  bool later = false;
  for (size_t i = from; i < steps_.size() && !later; i++) later = steps_[i].role == ScriptRole::check;
  board_.trace().need_from(later ? cursor_ : Trace::kNothing);
}

}  // namespace sim
