#include "scenario.h"

#include <cctype>
#include <sstream>

namespace sim {

Scenario::Scenario(Board& board, std::ostream& err, Runner runner)
    : board_(board), err_(err), runner_(std::move(runner)) {}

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
}

bool Scenario::find_from_cursor(const std::regex& re, size_t* at) const {
  const auto& lines = board_.trace().lines();
  for (size_t i = cursor_; i < lines.size(); i++)
    if (std::regex_search(lines[i], re)) {
      *at = i;
      return true;
    }
  return false;
}

void Scenario::fail(const std::string& what) {
  err_ << "line " << line_no_ << ": " << what << "\n";
  const auto& lines = board_.trace().lines();
  const size_t from = lines.size() > 20 ? lines.size() - 20 : 0;
  err_ << "last trace lines:\n";
  for (size_t i = from; i < lines.size(); i++) err_ << "  " << lines[i] << "\n";
}

bool Scenario::expect(const std::string& pattern, double seconds) {
  const std::regex re(pattern);
  const uint64_t until = board_.now_ns() + static_cast<uint64_t>(seconds * 1e9 + 0.5);
  const auto& lines = board_.trace().lines();
  size_t scanned = cursor_;  // each line is matched once, however many slices the wait takes
  for (;;) {
    for (; scanned < lines.size(); scanned++)
      if (std::regex_search(lines[scanned], re)) {
        cursor_ = scanned + 1;
        return true;
      }
    if (board_.now_ns() >= until) break;
    // Run in short slices so the script continues close to the moment the line appeared.
    const double left = static_cast<double>(until - board_.now_ns()) / 1e9;
    run_for(left < 0.001 ? left : 0.001);
  }
  fail("expected /" + pattern + "/ within " + std::to_string(seconds) + " s");
  return false;
}

bool Scenario::reject(const std::string& pattern, double seconds) {
  const std::regex re(pattern);
  run_for(seconds);
  size_t at = 0;
  if (!find_from_cursor(re, &at)) return true;
  fail("rejected /" + pattern + "/ appeared: " + board_.trace().lines()[at]);
  return false;
}

bool Scenario::run_line(const std::string& raw) {
  line_no_++;
  std::string line = raw.substr(0, raw.find('#'));
  std::istringstream in(line);
  std::string cmd;
  if (!(in >> cmd)) return true;
  std::string rest;
  std::getline(in, rest);
  const size_t first = rest.find_first_not_of(" \t");
  rest = first == std::string::npos ? "" : rest.substr(first);
  std::istringstream args(rest);

  auto number = [&](double fallback) {
    double v;
    return (args >> v) ? v : fallback;
  };
  if (cmd == "wait") {
    run_for(number(0));
  } else if (cmd == "touch") {
    int finger;
    if (!(args >> finger)) return fail("touch needs a finger"), false;
    const double s = number(0.3);
    board_.press(finger);
    run_for(s);
    board_.lift();
  } else if (cmd == "press") {
    int finger;
    if (!(args >> finger)) return fail("press needs a finger"), false;
    board_.press(finger);
  } else if (cmd == "lift") {
    board_.lift();
  } else if (cmd == "usb" || cmd == "pin16") {
    std::string v;
    args >> v;
    const bool on = v == "on" || v == "high";
    if (!on && v != "off" && v != "low") return fail(cmd + " takes on/off or high/low"), false;
    if (cmd == "usb")
      board_.set_usb(on);
    else
      board_.set_pin16(on);
  } else if (cmd == "battery") {
    const double v = number(-1);
    if (v < 0 || v > 4095) return fail("battery takes 0..4095"), false;
    board_.set_battery(static_cast<uint16_t>(v));
  } else if (cmd == "ble") {
    std::string what;
    args >> what;
    if (what == "connect") {
      board_.ble_connect();
    } else if (what == "disconnect") {
      board_.ble_disconnect();
    } else if (what == "write") {
      std::string hex;
      std::getline(args, hex);
      std::vector<uint8_t> bytes;
      if (!parse_hex(hex, &bytes)) return fail("ble write takes hexadecimal bytes"), false;
      board_.ble_write(bytes);
    } else {
      return fail("ble takes connect, disconnect or write"), false;
    }
  } else if (cmd == "uart") {
    std::vector<uint8_t> bytes;
    if (!parse_hex(rest, &bytes)) return fail("uart takes hexadecimal bytes"), false;
    board_.uart_receive(bytes);
  } else if (cmd == "reset") {
    board_.power_cycle();
    std::string err;
    if (!board_.power_on(&err)) return fail("power-on failed: " + err), false;
  } else if (cmd == "expect" || cmd == "reject") {
    // The pattern is the rest of the line; a trailing number is the time limit.
    std::string pattern = rest;
    double seconds = 5;
    const size_t sp = rest.find_last_of(" \t");
    if (sp != std::string::npos) {
      const std::string tail = rest.substr(sp + 1);
      char* end = nullptr;
      const double v = std::strtod(tail.c_str(), &end);
      if (!tail.empty() && end && *end == '\0') {
        seconds = v;
        pattern = rest.substr(0, rest.find_last_not_of(" \t", sp) + 1);
      }
    }
    if (pattern.empty()) return fail(cmd + " needs a pattern"), false;
    try {
      return cmd == "expect" ? expect(pattern, seconds) : reject(pattern, seconds);
    } catch (const std::regex_error& e) {
      return fail(std::string("bad pattern: ") + e.what()), false;
    }
  } else {
    return fail("unknown command '" + cmd + "'"), false;
  }
  return true;
}

bool Scenario::run(std::istream& script) {
  std::string line;
  while (std::getline(script, line))
    if (!run_line(line)) return false;
  return true;
}

}  // namespace sim
