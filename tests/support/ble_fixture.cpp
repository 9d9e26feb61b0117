/*
 * Lets tests speak to the lock in hex: a request is parsed to bytes, sent through the central, and
 * its answer turned back into hex.
 */
#include "ble_fixture.h"

#include <regex>

#include "scenario.h"
#include "trace.h"

sim::att::Pdu BleLock::bytes(const std::string& hex) {
  sim::att::Pdu out;
  // Bad hex marks the test failed but does not stop it.
  EXPECT_TRUE(sim::Scenario::parse_hex(hex, &out)) << hex;
  return out;
}

std::string BleLock::hex(const sim::att::Pdu& pdu) { return sim::Trace::hex(pdu.data(), pdu.size()); }

std::string BleLock::ask(const std::string& request_hex) {
  sim::att::Pdu answer;
  if (!central().request(bytes(request_hex), &answer)) return "";
  return hex(answer);
}

std::vector<std::string> BleLock::lines_since(size_t from, const std::string& pattern) {
  const std::regex re(pattern);
  std::vector<std::string> out;
  const auto& lines = board_.trace().lines();
  for (size_t i = from; i < lines.size(); i++)
    if (std::regex_search(lines[i], re)) out.push_back(lines[i].substr(lines[i].find(' ') + 1));
  // Cuts after the first space, which ends the time stamp.
  return out;
}
