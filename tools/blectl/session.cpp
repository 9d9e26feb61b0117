/*
 * Holds what the commands of one run share: finding the two serial handles, writing frames to one,
 * waiting for notifications on the other, and reporting. The handles start at 0, so discovery has
 * to succeed before frames are exchanged. Failures pass through fail into finish, which prints the
 * report and records the exit status; a caller that sees only false or an empty result can then
 * return failed().
 */
#include "session.h"

#include <cstdio>
#include <iostream>

namespace blectl {

namespace {

// Compared as text, so the spelling has to be exactly what uuid.text() gives.
constexpr const char* kRxUuid = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kTxUuid = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";
// The serial service 6e400001-b5a3-f393-e0a9-e50e24dcca9e, least significant byte first.
const Bytes kSerialService = {0x9e, 0xca, 0xdc, 0x24, 0x0e, 0xe5, 0xa9, 0xe0,
                              0x93, 0xf3, 0xa3, 0xb5, 0x01, 0x00, 0x40, 0x6e};

// Nested objects are indented two spaces further, and an array that starts with an object gets one
// line for each element. The rest, empty arrays included, stays on its key's line. Strings go
// through get because dump would add quotes.
void print_text(const Json& j, const std::string& indent = "") {
  for (const auto& [k, v] : j.items()) {
    if (v.is_object()) {
      std::cout << indent << k << ":\n";
      print_text(v, indent + "  ");
    } else if (v.is_array() && !v.empty() && v.front().is_object()) {
      std::cout << indent << k << ":\n";
      for (const auto& e : v) {
        std::string line;
        for (const auto& [ek, ev] : e.items()) line += (line.empty() ? "" : "  ") + ek + " " + (ev.is_string() ? ev.get<std::string>() : ev.dump());
        std::cout << indent << "  " << line << "\n";
      }
    } else {
      std::cout << indent << k << ": " << (v.is_string() ? v.get<std::string>() : v.dump()) << "\n";
    }
  }
}

}  // namespace

std::string hex(const Bytes& b) { return phone::hex(b.data(), b.size()); }

// Spaces and colons are dropped wherever they stand, so "AA:0 1" gives AA 01. Empty text gives an
// empty result, not nullopt.
std::optional<Bytes> parse_hex(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != ':') digits += c;
  if (digits.size() % 2) return std::nullopt;
  Bytes out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    const std::string two = digits.substr(i, 2);
    // stoul alone would accept a sign, as in "+1", and throw on other text.
    if (two.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    out.push_back(static_cast<uint8_t>(std::stoul(two, nullptr, 16)));
  }
  return out;
}

std::optional<uint32_t> parse_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  try {
    size_t used = 0;
    // Base 0 follows the prefix: "0x10" is 16, and a leading zero means octal, so "010" is 8. For
    // "12x" USED is 2 of 3 characters, which is refused.
    const unsigned long v = std::stoul(text, &used, 0);
    if (used != text.size() || v > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<uint32_t>(v);
  } catch (...) {
    return std::nullopt;
  }
}

bool Session::find_serial_service() {
  if (rx && tx) return true;
  // The one service a protocol command uses, not the whole database.
  AttError err;
  std::string why;
  auto service = att.discover_service(kSerialService, &err, &why);
  if (!service) return false;
  for (const auto& c : service->characteristics) {
    if (c.uuid.text() == kRxUuid) rx = c.value;
    if (c.uuid.text() == kTxUuid) tx = c.value;
  }
  // Handle 0 is not valid in ATT, so it can stand for "not found". Nothing is reported here;
  // failed() then gives the no-answer report.
  return rx && tx;
}

bool Session::write_rx(const Bytes& frame) {
  AttError err;
  std::string why;
  if (att.write(rx, frame, &err, &why)) return true;
  att_failed(err, why);
  return false;
}

std::optional<Bytes> Session::next_tx(double seconds) {
  for (;;) {
    auto n = att.next_notification(seconds);
    if (!n) return std::nullopt;
    if (n->first == tx) return n->second;
  }
}

void Session::event(const Json& e) {
  if (json) {
    std::cout << e.dump() << std::endl;
    return;
  }
  std::string line;
  for (const auto& [k, v] : e.items()) line += (line.empty() ? "" : "  ") + k + " " + (v.is_string() ? v.get<std::string>() : v.dump());
  std::cout << line << std::endl;
}

int Session::finish(int exit_code, const std::string& status_name) {
  // Set so that a later failed() returns this status instead of printing a second report.
  finished = true;
  exit_status = exit_code;
  Json out = report;
  out["status"] = status_name;
  if (json) {
    std::cout << out.dump() << std::endl;
  } else {
    print_text(out);
  }
  return exit_code;
}

int Session::fail(int exit_code, const std::string& status_name, const std::string& message) {
  // The message goes into the object in JSON mode and to stderr in text mode, which keeps stdout
  // to the report and events.
  if (json && !message.empty()) report["error"] = message;
  if (!json && !message.empty()) std::cerr << "blectl: " << message << "\n";
  return finish(exit_code, status_name);
}

int Session::att_failed(const AttError& err, const std::string& why) {
  if (err.code == 0) return link_failed(why);
  char handle[8];
  std::snprintf(handle, sizeof handle, "0x%04x", err.handle);
  // Has to be filled in before fail, which prints the report.
  report["att_error"] = {{"opcode", att::opcode_text(err.opcode)}, {"handle", handle}, {"code", att::error_text(err.code)}};
  return fail(kExitStatus, att::error_name(err.code), why);
}

int Session::failed() { return finished ? exit_status : link_failed("no answer from the lock"); }

// A missing argument and an unreadable one end alike: the usage report is already printed on
// nullopt, so the caller only has to return failed().
std::optional<uint32_t> Session::number_arg(const std::vector<std::string>& args, size_t at, const char* what) {
  if (args.size() > at)
    if (auto v = parse_number(args[at])) return v;
  fail(kExitUsage, "BAD_ARGUMENT", std::string("expected ") + what);
  return std::nullopt;
}

}  // namespace blectl
