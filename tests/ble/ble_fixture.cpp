/*
 * Boots a simulated lock for each test and gives the test hex-level access to it. SetUp has to
 * succeed first; after that a test sends requests, presses fingers, and checks what the lock
 * traced from an index taken earlier with mark().
 */
#include "ble_fixture.h"

#include <regex>

#include "scenario.h"
#include "standin_engine.h"
#include "trace.h"

BleLock::BleLock(const char* image)
    : board_([image] {
        sim::BoardOptions o;
        o.firmware = image;
        return o;
      }()) {}

void BleLock::touch(int finger, double seconds) {
  board_.press(finger);
  board_.run_for(seconds);
  board_.lift();
  board_.run_for(0.7);
}

void BleLock::SetUp() {
  sim::engine_flash_standin(board_);
  std::string error;
  ASSERT_TRUE(board_.power_on(&error)) << error;
  board_.run_for(1.0);
}

sim::att::Pdu BleLock::bytes(const std::string& hex) {
  sim::att::Pdu out;
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_TRUE(sim::Scenario::parse_hex(hex, &out)) << hex;
  return out;
}

std::string BleLock::hex(const sim::att::Pdu& pdu) { return sim::Trace::hex(pdu.data(), pdu.size()); }

std::string BleLock::ask(const std::string& request_hex) {
  sim::att::Pdu answer;
  if (!central().request(bytes(request_hex), &answer)) return "";
  return hex(answer);
}

// The pattern is searched in the whole line, but results drop the first word and its space. A line
// without a space stays whole, as npos + 1 wraps to 0.
std::vector<std::string> BleLock::lines_since(size_t from, const std::string& pattern) {
  const std::regex re(pattern);
  std::vector<std::string> out;
  const auto& lines = board_.trace().lines();
  for (size_t i = from; i < lines.size(); i++)
    if (std::regex_search(lines[i], re)) out.push_back(lines[i].substr(lines[i].find(' ') + 1));
  return out;
}

std::string BleLock::dump_since(size_t from) {
  std::string out;
  const auto& lines = board_.trace().lines();
  for (size_t i = from; i < lines.size(); i++) out += lines[i] + "\n";
  return out;
}
