/*
 * Turns a command name into one exchange over the lock's serial service. run_protocol_b finds the
 * service, looks the name up in kCommands and calls its runner, which reads its arguments, sends a
 * request through ProtocolB and decodes the reply into the session's report. Most runners use
 * call(), which frames the request and drops incoming packages until the matching reply code
 * arrives. Enrolment instead sends once and follows a stream of packages. Runners pass a failed
 * exchange on as s.failed(), and reply lengths are checked before fixed positions are read.
 */
#include "commands_b.h"

#include <cstdio>
#include <ctime>

#include "phone_b.h"
// Protocol B is the firmware's zembra_ module: its command codes and limits.
#include "zembra_cmds.h"
#include "zembra_fsm.h"

namespace blectl {

namespace {

using phone::b::Package;

// Keeps a code without a name visible in the result: family ZEMBRA with code 7 gives
// ZEMBRA_UNKNOWN_0x07. snprintf cuts the text at 31 characters, so a long family name would lose
// the code at its end.
std::string unknown(const char* family, uint8_t code) {
  char t[32];
  std::snprintf(t, sizeof t, "%s_UNKNOWN_0x%02x", family, code);
  return t;
}

std::string status_name(uint8_t s) { return s == 0 ? "ZEMBRA_SUCCESS" : s == 1 ? "ZEMBRA_FAIL" : unknown("ZEMBRA", s); }

// Byte 1 of an enrolment reply that ends it without an id: its name and what it means.
struct EnrollEnd {
  uint8_t code;
  const char* name;
  const char* meaning;
};
constexpr EnrollEnd kEnrollEnds[] = {
    {0x01, "SUCCESS_ENROLL_STOP", "the enrolment timed out: no finger placed within 30 s (or enroll-stop ended it)"},
    {0x83, "ERR_FP_ID_ERR", "the id is out of range (1-20)"},
    {0x93, "ERR_FP_ID_ENROLLED", "the id is taken"},
    {0x99, "ERR_UNKNOWN", "the fingerprint library failed"},
    {0xB3, "ERR_FP_EROLL_DETECT", "a placement was rejected; the enrolment ended"},
};
// The 30 s in the table above is typed by hand, so a changed firmware limit stops the build here
// until the message is updated too.
static_assert(ZB_ENROLL_TIMEOUT == 30000000u, "the time limit the message names");

// A code missing from the table still ends the enrolment with the same exit status; only its name
// becomes generic, such as ENROLL_UNKNOWN_0x42.
int enroll_ended(Session& s, uint8_t code) {
  for (const auto& e : kEnrollEnds)
    if (e.code == code) return s.fail(kExitStatus, e.name, e.meaning);
  return s.fail(kExitStatus, unknown("ENROLL", code), "the enrolment ended");
}

class ProtocolB {
 public:
  explicit ProtocolB(Session& s) : s_(s) {}

  bool start() {
    if (s_.find_serial_service()) return true;
    s_.link_failed("the lock's serial service was not found");
    return false;
  }
  // Each frame is a write of its own, in order. The first failed write stops the loop, so the lock
  // may then have received only the beginning of a package.
  bool send(uint16_t code, const Bytes& data) {
    for (const auto& f : phone::b::frames(code, data))
      if (!s_.write_rx(Bytes(f.begin(), f.end()))) return false;
    return true;
  }
  // Waits for one whole package. The time limit applies to each notification, not to the package,
  // so a reply of three frames may take up to three times SECONDS.
  std::optional<Package> next(double seconds) {
    for (;;) {
      auto n = s_.next_tx(seconds);
      if (!n) return std::nullopt;
      // feed() yields nothing while the package is incomplete, and the loop then waits for the
      // next frame.
      if (auto p = in_.feed(n->data(), n->size())) return p;
    }
  }
  // The reply to CODE (its code plus 0x80).
  std::optional<Package> call(uint16_t code, const Bytes& data = {}) {
    if (!send(code, data)) return std::nullopt;
    for (;;) {
      auto p = next(s_.timeout);
      if (!p) {
        s_.link_failed("no reply from the lock");
        return std::nullopt;
      }
      // Packages with another code, such as late enrolment progress, are dropped and the wait
      // starts afresh. With the offset of 0x80, request 0x05 is answered by 0x85.
      if (p->code == code + ZB_RES_OFFSET) return p;
    }
  }

 private:
  Session& s_;
  // Kept for the life of the object, because a package can be spread over several notifications.
  phone::b::Reassembler in_;
};

// The first byte alone decides: 00 exits with success, 01 is ZEMBRA_FAIL, 05 is
// ZEMBRA_UNKNOWN_0x05. The empty check must stay first, since data[0] does not exist then.
int status_result(Session& s, const Package& p) {
  if (p.data.empty()) return s.fail(kExitStatus, "EMPTY_REPLY", "the reply carried no status");
  return s.finish(p.data[0] == 0 ? kExitOk : kExitStatus, status_name(p.data[0]));
}

// Zero bytes are skipped, not taken as the end: 41 00 42 gives "AB". run_text reports the raw
// bytes as well, so nothing is lost to the user.
std::string text_of(const Bytes& b) {
  std::string t;
  for (uint8_t c : b)
    if (c) t += static_cast<char>(c);
  return t;
}



// Commands whose reply is a status and nothing else.
template <uint16_t Code>
int run_status(ProtocolB& b, Session& s, const Args&) {
  // With the code as a template argument, each instance has the plain Runner signature that the
  // table can store.
  auto p = b.call(Code);
  return p ? status_result(s, *p) : s.failed();
}

// Commands that send one byte (0 unless given) and get a status back.
template <uint16_t Code>
int run_byte(ProtocolB& b, Session& s, const Args& args) {
  const auto v = s.number_arg_or(args, 0, 0, "a byte");
  if (!v) return kExitUsage;
  auto p = b.call(Code, {static_cast<uint8_t>(*v)});
  return p ? status_result(s, *p) : s.failed();
}

// Queries whose reply is text: shown as text and as bytes.
template <uint16_t Code>
int run_text(ProtocolB& b, Session& s, const Args&) {
  auto p = b.call(Code);
  if (!p) return s.failed();
  s.report["text"] = text_of(p->data);
  s.report["bytes"] = hex(p->data);
  return s.finish(kExitOk, "ZEMBRA_SUCCESS");
}

// Queries whose reply is one byte (0 when it carries none), reported as FIELD.
int show_byte(ProtocolB& b, Session& s, uint16_t code, const char* field) {
  auto p = b.call(code);
  if (!p) return s.failed();
  s.report[field] = p->data.empty() ? 0 : p->data[0];
  return s.finish(kExitOk, "ZEMBRA_SUCCESS");
}

int run_rssi(ProtocolB& b, Session& s, const Args&) { return show_byte(b, s, CMD_ZB_GET_BLE_RSSI, "rssi"); }
int run_battery(ProtocolB& b, Session& s, const Args&) { return show_byte(b, s, CMD_ZB_GET_BATTERY, "percent"); }
int run_min_id(ProtocolB& b, Session& s, const Args&) { return show_byte(b, s, CMD_ZB_GET_FP_MIN_ID, "id"); }

int run_enroll(ProtocolB& b, Session& s, const Args& args) {
  auto id = s.number_arg(args, 0, "a finger id 1-20");
  if (!id) return kExitUsage;
  // The second byte chooses between starting (0) and stopping (1, see run_enroll_stop). send() is
  // used instead of call() because the loop below must see every reply, the first included.
  if (!b.send(CMD_ZB_ENROLL, {static_cast<uint8_t>(*id), 0})) return s.failed();
  s.report["id"] = *id;
  // Refusals and progress share the enrol reply code: step, 0 per placement; 0, 0 at the end.
  for (;;) {
    // The extra 30 s lets the lock's own finger timeout be reported before this side gives up: a
    // timeout of 5 waits 35 s. The wait starts again for each package.
    auto p = b.next(s.timeout + 30.0);
    if (!p) return s.fail(kExitNoAnswer, "NO_ANSWER", "the enrolment reported nothing");
    if (p->code != CMD_ZB_ENROLL + ZB_RES_OFFSET || p->data.size() < 2) continue;
    // Byte 1 has to be tested before byte 0, or a refusal such as 00 83 would pass for the
    // successful end 00 00. A placement looks like 03 00, which is step 3.
    if (p->data[1]) return enroll_ended(s, p->data[1]);
    if (p->data[0] == 0) return s.finish(kExitOk, "ZEMBRA_SUCCESS");
    s.event({{"event", "placement"}, {"step", p->data[0]}});
  }
}

// Does not wait for a reply, so success means only that the request was written.
int run_enroll_stop(ProtocolB& b, Session& s, const Args&) {
  if (!b.send(CMD_ZB_ENROLL, {0, 1})) return s.failed();
  return s.finish(kExitOk, "ZEMBRA_SUCCESS");
}

int run_delete(ProtocolB& b, Session& s, const Args& args) {
  uint32_t id = 0;
  if (args.empty() || args[0] != "all") {
    auto v = s.number_arg(args, 0, "a finger id 1-20 or all");
    if (!v) return kExitUsage;
    // Id 0 is what "all" sends, so a typed 0 is refused here; otherwise it would delete every
    // finger.
    if (*v == 0) return s.fail(kExitUsage, "BAD_ARGUMENT", "ids run from 1 to 20; all deletes every finger");
    id = *v;
  }
  auto p = b.call(CMD_ZB_DELET, {static_cast<uint8_t>(id)});
  return p ? status_result(s, *p) : s.failed();
}

int run_set_date(ProtocolB& b, Session& s, const Args& args) {
  const auto t = s.number_arg_or(args, 0, static_cast<uint32_t>(std::time(nullptr)), "UNIX seconds");
  if (!t) return kExitUsage;
  // One zero byte, then the time with its highest byte first: 0x65000001 goes out as 00 65 00 00
  // 01. run_date reads the same layout back.
  auto p = b.call(CMD_ZB_SET_DATE, {0, static_cast<uint8_t>(*t >> 24), static_cast<uint8_t>(*t >> 16),
                                    static_cast<uint8_t>(*t >> 8), static_cast<uint8_t>(*t)});
  return p ? status_result(s, *p) : s.failed();
}

int run_name(ProtocolB& b, Session& s, const Args& args) {
  if (args.empty() || args[0].empty()) return s.fail(kExitUsage, "BAD_ARGUMENT", "name takes the new name");
  // The name is sent as its bare bytes, without a terminating zero.
  auto p = b.call(CMD_ZB_MOD_BLE_NAME, Bytes(args[0].begin(), args[0].end()));
  return p ? status_result(s, *p) : s.failed();
}

int run_date(ProtocolB& b, Session& s, const Args&) {
  auto p = b.call(CMD_ZB_GET_DATE);
  if (!p) return s.failed();
  if (p->data.size() < 5) return s.fail(kExitStatus, "SHORT_REPLY", "the date reply is short");
  // Byte 0 is not part of the time. The cast on the first time byte matters: without it a value of
  // 0x80 or more would be shifted into the sign bit of an int.
  s.report["unix_time"] = static_cast<uint32_t>(p->data[1]) << 24 | p->data[2] << 16 | p->data[3] << 8 | p->data[4];
  return s.finish(kExitOk, "ZEMBRA_SUCCESS");
}

int run_fingers(ProtocolB& b, Session& s, const Args&) {
  auto p = b.call(CMD_ZB_GET_ENROLLED_FP_NUM);
  if (!p) return s.failed();
  if (p->data.size() < 3) return s.fail(kExitStatus, "SHORT_REPLY", "the bitmap reply is short");
  // Three bytes, highest first, with bit 0 standing for id 1: 00 00 05 gives ids 1 and 3. Only the
  // low 20 bits are looked at, one for each possible id.
  const uint32_t bits = static_cast<uint32_t>(p->data[0]) << 16 | p->data[1] << 8 | p->data[2];
  Json ids = Json::array();
  for (int i = 0; i < 20; i++)
    if (bits >> i & 1) ids.push_back(i + 1);
  s.report["bitmap"] = hex(p->data);
  s.report["ids"] = ids;
  return s.finish(kExitOk, "ZEMBRA_SUCCESS");
}

int run_log(ProtocolB& b, Session& s, const Args& args) {
  const auto n = s.number_arg_or(args, 0, 0, "a number of items");
  if (!n) return kExitUsage;
  auto p = b.call(CMD_ZB_GET_UNLOCK_RECORD, {static_cast<uint8_t>(*n)});
  if (!p) return s.failed();
  Json items = Json::array();
  // Each item takes six bytes: the id, a byte that is not reported, and the time with its highest
  // byte first. An incomplete item at the end is ignored, so 14 bytes give two items.
  for (size_t at = 0; at + 6 <= p->data.size(); at += 6) {
    const uint8_t* it = p->data.data() + at;
    items.push_back({{"id", it[0]}, {"unix_time", static_cast<uint32_t>(it[2]) << 24 | it[3] << 16 | it[4] << 8 | it[5]}});
  }
  s.report["items"] = items;
  return s.finish(kExitOk, "ZEMBRA_SUCCESS");
}

int run_address(ProtocolB& b, Session& s, const Args&) {
  auto p = b.call(CMD_ZB_GET_BLE_ADDR);
  if (!p) return s.failed();
  s.report["address"] = hex(p->data);
  return s.finish(kExitOk, "ZEMBRA_SUCCESS");
}

using Runner = int (*)(ProtocolB&, Session&, const Args&);

struct Command {
  const char* name;
  const char* args;
  const char* what;
  Runner run;
};

// Both the help text and the lookup read this table, so a new row makes a command callable and
// documented at once. ARGS is only help text; each runner checks its own arguments.
constexpr Command kCommands[] = {
    {"unlock", "", "open the latch", run_status<CMD_ZB_UNLOCK>},
    {"motor", "[DIRECTION]", "run the latch motor", run_byte<CMD_ZB_MOTOR_RUN>},
    {"factory-reset", "", "fingers, log, name and sensor parameters back to the factory state",
     run_status<CMD_ZB_FACTORY_RESET>},
    {"enroll", "ID", "enrol finger ID (1-20), showing the progress", run_enroll},
    {"enroll-stop", "", "stop the running enrolment", run_enroll_stop},
    {"delete", "ID|all", "delete finger ID (1-20) or all of them", run_delete},
    {"set-date", "[UNIX-SECONDS]", "set the clock (default: now)", run_set_date},
    {"log-clear", "", "clear the unlock log", run_status<CMD_ZB_DEL_UNLOCK_RECORD>},
    {"name", "NAME", "the advertising name (1-12 bytes, until the next restart)", run_name},
    {"fp-manage", "[FLAG]", "the fingerprint-management command", run_byte<CMD_ZB_FP_MANAGE>},
    {"date", "", "the clock, UNIX seconds", run_date},
    {"fingers", "", "the enrolled ids", run_fingers},
    {"log", "[N]", "the unlock log (default: all 32)", run_log},
    {"battery", "", "battery percent", run_battery},
    {"address", "", "the device address", run_address},
    {"rssi", "", "the signal strength query", run_rssi},
    {"vendor", "", "the vendor text", run_text<CMD_ZB_GET_VENDOR_ID>},
    {"model", "", "the device model text", run_text<CMD_ZB_GET_DEVICE_MODEL>},
    {"version", "", "the software version text", run_text<CMD_ZB_GET_SW_VER>},
    {"ble-name", "", "the advertising name buffer", run_text<CMD_ZB_GET_BLE_NAME>},
    {"min-id", "", "the lowest free id", run_min_id},
};

}  // namespace

std::string protocol_b_help() { return command_list<Command>("protocol B commands", kCommands); }

int run_protocol_b(Session& s, const std::string& name, const Args& args) {
  ProtocolB b(s);
  // Comes before the name lookup, so when the service is missing even a misspelt command reports
  // the link failure.
  if (!b.start()) return s.failed();
  const Command* command = find_command<Command>(kCommands, name);
  if (!command) return s.fail(kExitUsage, "BAD_COMMAND", "no protocol B command " + name);
  return command->run(b, s, args);
}

}  // namespace blectl
