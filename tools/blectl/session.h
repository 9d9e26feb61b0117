// One blectl run on the lock: the link, the serial service's receive and transmit handles, the
// secrets, and the report it prints (text lines or one JSON object, progress events before it).
#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "att_client.h"
#include "phone_secrets.h"

namespace blectl {

using Json = nlohmann::ordered_json;

constexpr int kExitOk = 0, kExitStatus = 1, kExitUsage = 2, kExitNoAnswer = 3;

class Session {
 public:
  AttClient att;
  phone::Secrets secrets;
  double timeout = 3.0;
  bool json = false;
  uint16_t rx = 0, tx = 0;  // found by discovery
  bool finished = false;
  int exit_status = kExitOk;

  // Finds the serial service's handles (once).
  bool find_serial_service();
  // Writes one frame to the receive characteristic.
  bool write_rx(const Bytes& frame);
  // The next notification on the transmit characteristic, waiting up to SECONDS.
  std::optional<Bytes> next_tx(double seconds);

  // The report: fields in order, progress events printed as they happen.
  Json report = Json::object();
  void event(const Json& e);
  // Ends the run: prints the report with its status; the exit status.
  int finish(int exit_code, const std::string& status_name);
  int fail(int exit_code, const std::string& status_name, const std::string& message);
  // The link failed (no answer, dropped, refused at connect: BUSY): the message and exit 3.
  int link_failed(const std::string& why) { return fail(kExitNoAnswer, att.refused() ? "BUSY" : "NO_ANSWER", why); }
  // An Error Response, or a transport failure when err.code is 0.
  int att_failed(const AttError& err, const std::string& why);
  // After a step that failed: its exit status when it was reported, else "no answer".
  int failed();
  // Argument AT of a command as a number; nullopt (after reporting WHAT was expected) otherwise.
  std::optional<uint32_t> number_arg(const std::vector<std::string>& args, size_t at, const char* what);
  // The same for an argument that may be left out: FALLBACK then.
  std::optional<uint32_t> number_arg_or(const std::vector<std::string>& args, size_t at, uint32_t fallback,
                                        const char* what) {
    return args.size() > at ? number_arg(args, at, what) : fallback;
  }
};

std::string hex(const Bytes& b);
std::optional<Bytes> parse_hex(const std::string& text);  // spaces allowed
std::optional<uint32_t> parse_number(const std::string& text);  // decimal or 0x...

}  // namespace blectl
