/*
 * Runs one protocol A command over a session and reports how it went. run_protocol_a looks the
 * name up in kCommands, lets ProtocolA::start find the serial service and, where needed, fetch the
 * token, then hands over to the row's runner. Runners send through ProtocolA::call, which seals
 * the request under the key and waits for an acknowledgement and, if asked, a reply; lists and
 * enrolments go on reading with next_answer or next. Key and token live in the ProtocolA object,
 * so start has to come before the runner. Results are put in the Session's report, and the number
 * a runner returns is the exit status.
 */
#include "commands_a.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>

#include "phone_a.h"
// Protocol A is the firmware's vornel_ module: its command codes, statuses and limits.
#include "vornel_cmds.h"
#include "vornel_fsm.h"

namespace blectl {

namespace {

using phone::a::Reply;

// A status without a name here is shown by its value in two hex digits, in the form
// VN_UNKNOWN_0x7e.
std::string status_name(uint8_t s) {
  switch (s) {
    case VN_OK: return "VN_OK";
    case VN_PWD_ERR: return "VN_PWD_ERR";
    case VN_FAIL: return "VN_FAIL";
    default: {
      char t[24];
      std::snprintf(t, sizeof t, "VN_UNKNOWN_0x%02x", s);
      return t;
    }
  }
}

// The lock ends an enrolment that waited this long for a placement, with the same VN_FAIL as a
// rejected placement: the time tells them apart. Its limit is checked once a second.
constexpr double kEnrollLimitSeconds = VN_ENROLL_TIMEOUT / 1e6;
// Slack in seconds that enroll_failed takes off the limit, so an ending that falls slightly short
// of it by this program's clock still counts as a timeout.
constexpr double kEnrollLimitCheck = 1.0;

// High byte first: 01 02 gives 0x0102. The caller must have two bytes at p.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// The inverse of be16 for values up to 0xFFFF.
Bytes u16(uint32_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

// One connection's key and token, and the exchange of blocks built on them. Reading is layered:
// call uses next_answer, which filters what next delivers, and next takes raw notifications from
// the session. The Session is held by reference and must outlive this object.
class ProtocolA {
 public:
  explicit ProtocolA(Session& s) : s_(s) {}

  // Must succeed before a runner is called. The token request itself is sent without a token,
  // since none is known yet.
  bool start(bool token_needed) {
    if (!s_.secrets.key) {
      s_.fail(kExitUsage, "NO_KEY", "protocol A needs the device key: --key or --secrets");
      return false;
    }
    key_ = *s_.secrets.key;
    if (!s_.find_serial_service()) {
      s_.link_failed("the lock's serial service was not found");
      return false;
    }
    if (!token_needed) return true;
    auto r = call(CMD_VN_WR_TOKEN, {}, true, false);
    if (!r) return false;
    // A token reply has no status byte of its own, so a refusal is recognised by the whole pattern
    // VN_FAIL 00 00 00. Testing the first byte alone would turn away a token that happens to begin
    // with that value.
    if (r->data[0] == VN_FAIL && be16(r->data.data() + 1) == 0 && r->data[3] == 0) {
      s_.fail(kExitStatus, "VN_FAIL", "the lock gave no token");
      return false;
    }
    // High byte first: 12 34 56 78 gives 0x12345678. The first byte is widened to uint32_t before
    // the shift, because shifting it as an int could reach the sign bit.
    token_ = static_cast<uint32_t>(r->data[0]) << 24 | r->data[1] << 16 | r->data[2] << 8 | r->data[3];
    return true;
  }

  // Sends CMD; waits for its acknowledgement and, with WANT_REPLY, for the reply after it.
  std::optional<Reply> call(uint16_t cmd, const Bytes& params, bool want_reply, bool with_token = true) {
    // A request without the token passes 0 in its place, as the token request and the
    // configuration read do.
    const auto block = phone::a::request(key_, cmd, params, with_token ? token_ : 0);
    if (!s_.write_rx(Bytes(block.begin(), block.end()))) return std::nullopt;
    // Match results (and enrolment progress) come whenever the lock has them: noted, not taken
    // for the answer.
    auto ack = next_answer(cmd);
    if (!ack) {
      // A lock drops a request that does not decrypt to one of its commands, unanswered.
      if (!s_.finished)
        s_.fail(kExitNoAnswer, "NO_VALID_ANSWER",
                undecryptable_ ? "no valid answer: wrong key? (the lock's answer does not decrypt under this key)"
                               : "no valid answer: wrong key? (nothing came; a lock ignores a request sealed "
                                 "under another key)");
      return std::nullopt;
    }
    // An acknowledgement repeats the command in its first two data bytes. Anything else arriving
    // first ends the call, so a late answer to an earlier command is not taken for this one's
    // acknowledgement.
    if (ack->code != phone::a::kAckCode || be16(ack->data.data()) != cmd) {
      s_.fail(kExitStatus, "UNEXPECTED", "no acknowledgement of the request");
      return std::nullopt;
    }
    // run_enroll, run_set_key and run_set_password stop here and read what follows themselves,
    // because it does not fit the pattern of one acknowledgement and one reply.
    if (!want_reply) return ack;
    auto r = next_answer(cmd);
    if (!r) s_.fail(kExitNoAnswer, "NO_REPLY", "acknowledged, but no reply (token refused?)");
    return r;
  }

  // CMD only decides whether enrolment progress counts as an answer; the code of what is returned
  // is not compared with it, so a caller that depends on the code checks it, as call and
  // run_set_key do. Match results become events, while progress of an enrolment is dropped. Every
  // block passed over starts the wait afresh, so the total can exceed SECONDS.
  std::optional<Reply> next_answer(uint16_t cmd, double seconds = -1) {
    for (;;) {
      auto r = next(seconds);
      if (!r) return r;
      const bool match = r->code == phone::a::response_code(CMD_VN_FP_AUTHENTICATE);
      const bool progress = r->code == phone::a::response_code(CMD_VN_FP_ENROLL) && cmd != CMD_VN_FP_ENROLL;
      if (!match && !progress) return r;
      if (match)
        s_.event({{"event", "match"}, {"status", status_name(r->data[0])}, {"id", be16(r->data.data() + 1)}});
    }
  }

  // The next block on the transmit characteristic that decrypts to an answer; the others are
  // noted and passed over.
  std::optional<Reply> next(double seconds = -1) {
    // A negative SECONDS means the session's own timeout, and it applies to each notification
    // rather than to the loop as a whole.
    for (;;) {
      auto n = s_.next_tx(seconds < 0 ? s_.timeout : seconds);
      if (!n) return std::nullopt;
      // open is given only a pointer, so the length has to be checked first. A notification of
      // another size does not set undecryptable_.
      if (n->size() != 16) continue;
      auto r = phone::a::open(key_, n->data());
      if (phone::a::is_answer(r)) return r;
      undecryptable_ = true;
    }
  }

  // Seals requests and opens answers alike. It is public because run_set_key has to switch it in
  // the middle of its exchange.
  phone::Key key_{};
  // Stays 0 when start is told that no token is needed.
  uint32_t token_ = 0;

 private:
  // Set by next on a 16-byte block that does not open to an answer, and not cleared again. call
  // uses it to tell a lock that answered unreadably from one that stayed silent.
  bool undecryptable_ = false;
  Session& s_;
};

// A status reply: the report gets it, the exit status follows it.
int status_result(Session& s, const Reply& r) {
  // Fits only replies whose first data byte is the status. In the battery and count replies that
  // byte is part of the value, so their runners finish by themselves.
  const uint8_t st = r.data[0];
  return s.finish(st == VN_OK ? kExitOk : kExitStatus, status_name(st));
}

// An argument at position AT wins over the session's password, and a malformed one is an error
// rather than a reason to fall back. Both failures are recorded here, so callers just return
// kExitUsage.
std::optional<Bytes> password_arg(Session& s, const std::vector<std::string>& args, size_t at) {
  if (args.size() > at) {
    auto p = phone::parse_password(args[at]);
    if (p) return Bytes(p->begin(), p->end());
    s.fail(kExitUsage, "BAD_ARGUMENT", "a password is 6 characters or 12 hexadecimal digits");
    return std::nullopt;
  }
  if (s.secrets.password) return Bytes(s.secrets.password->begin(), s.secrets.password->end());
  s.fail(kExitUsage, "NO_PASSWORD", "the unlock password: --password or --secrets");
  return std::nullopt;
}


// The order is the wire order: the first ten names stand for bytes 0 to 9 of the box, both when it
// is read and when it is written. Moving one of them would send values to the wrong fields.
constexpr const char* kBoxFields[] = {"policy", "ver", "mode", "adv", "interval", "duty", "hint",
                                      "adc", "block", "delay", "wait", "roll", "reserved"};

// The request with the reply it waits for.
std::optional<Reply> ask(ProtocolA& a, uint16_t cmd, const Bytes& params = {}) { return a.call(cmd, params, true); }

// Commands whose reply is a status and nothing else.
template <uint16_t Cmd>
int run_status(ProtocolA& a, Session& s, const Args&) {
  // The command is a template argument so that each instance has the plain Runner signature the
  // table stores.
  auto r = ask(a, Cmd);
  return r ? status_result(s, *r) : s.failed();
}

// Commands whose reply is shown as its bytes.
template <uint16_t Cmd>
int run_data(ProtocolA& a, Session& s, const Args&) {
  // The first byte is not judged as a status, so any reply that arrives ends in success.
  auto r = ask(a, Cmd);
  if (!r) return s.failed();
  s.report["data"] = hex(Bytes(r->data.begin(), r->data.end()));
  return s.finish(kExitOk, "VN_OK");
}

// start does not keep the rest of its token reply, so the command is sent once more for it. Bytes
// 0 to 3 are the token, which run_protocol_a has already reported, and are skipped here.
int run_token(ProtocolA& a, Session& s, const Args&) {
  auto r = ask(a, CMD_VN_WR_TOKEN);
  if (!r) return s.failed();
  s.report["product_id"] = hex(Bytes(r->data.begin() + 4, r->data.begin() + 6));
  s.report["version"] = hex(Bytes(r->data.begin() + 6, r->data.begin() + 8));
  s.report["battery_low_byte"] = r->data[8];
  return s.finish(kExitOk, "VN_OK");
}

// Byte 0 is the percentage and bytes 1 and 2 the raw reading, high byte first: 55 0e d8 gives 85
// percent and 3800.
int run_battery(ProtocolA& a, Session& s, const Args&) {
  auto r = ask(a, CMD_VN_GET_BAT);
  if (!r) return s.failed();
  s.report["percent"] = r->data[0];
  s.report["raw"] = be16(r->data.data() + 1);
  return s.finish(kExitOk, "VN_OK");
}

int run_unlock(ProtocolA& a, Session& s, const Args& args) {
  auto p = password_arg(s, args, 0);
  if (!p) return kExitUsage;
  auto r = ask(a, CMD_VN_UNLOCK, *p);
  return r ? status_result(s, *r) : s.failed();
}

// Byte 0 is the status and the calendar starts at byte 1, its year counted from 2000: 0x19 is
// 2025. The time is reported whatever the status says.
int run_date(ProtocolA& a, Session& s, const Args&) {
  auto r = ask(a, CMD_VN_GET_DATE);
  if (!r) return s.failed();
  char d[32];
  std::snprintf(d, sizeof d, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + r->data[1], r->data[2], r->data[3], r->data[4],
                r->data[5], r->data[6]);
  s.report["local_time"] = d;
  return status_result(s, *r);
}

int run_set_date(ProtocolA& a, Session& s, const Args& args) {
  int y, mo, d, h, mi, se;
  if (args.empty()) {
    // The lock's calendar is UTC+8.
    const std::time_t now = std::time(nullptr) + 8 * 3600;
    // Breaking the shifted time down as UTC gives the lock's calendar whatever time zone this
    // machine is set to: 20:00 UTC on 31 December becomes 04:00 on 1 January.
    std::tm t{};
    gmtime_r(&now, &t);
    y = t.tm_year + 1900, mo = t.tm_mon + 1, d = t.tm_mday, h = t.tm_hour, mi = t.tm_min, se = t.tm_sec;
  } else {
    // Date and time may come as one quoted argument or as two, so all are joined before parsing.
    // The year is sent as one byte counted from 2000, which is where the upper bound of 2255
    // (0xff) comes from.
    std::string when = args[0];
    for (size_t i = 1; i < args.size(); i++) when += " " + args[i];
    if (std::sscanf(when.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se) != 6 || y < 2000 || y > 2255)
      return s.fail(kExitUsage, "BAD_ARGUMENT", "set-date takes YYYY-MM-DD HH:MM:SS (local time, 2000-2255)");
  }
  auto r = ask(a, CMD_VN_SET_DATE, {static_cast<uint8_t>(y - 2000), static_cast<uint8_t>(mo), static_cast<uint8_t>(d),
                                    static_cast<uint8_t>(h), static_cast<uint8_t>(mi), static_cast<uint8_t>(se)});
  return r ? status_result(s, *r) : s.failed();
}

// An enrolment that ended with VN_FAIL: after the lock's time limit, or on a rejected placement.
int enroll_failed(Session& s, std::chrono::steady_clock::time_point waiting_since) {
  // Measured from the last progress report, or from the acknowledged request if there was none, on
  // a clock that changes of the system time do not move. With a limit of 30 s, an ending after
  // 29.2 s counts as a timeout and one after 12 s as a rejected placement.
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - waiting_since).count();
  if (waited >= kEnrollLimitSeconds - kEnrollLimitCheck) {
    char t[96];
    std::snprintf(t, sizeof t, "the enrolment timed out: no finger placed within %.0f s", kEnrollLimitSeconds);
    s.report["cause"] = "time limit";
    return s.fail(kExitStatus, "VN_FAIL", t);
  }
  s.report["cause"] = "placement rejected";
  return s.fail(kExitStatus, "VN_FAIL", "a placement was rejected; the enrolment ended");
}

// Without an argument the id sent is 0xFFFF, which leaves the choice to the lock. The id actually
// used is taken from the progress reports.
int run_enroll(ProtocolA& a, Session& s, const Args& args) {
  const auto id = s.number_arg_or(args, 0, 0xFFFF, "a finger id");
  if (!id) return kExitUsage;
  if (!a.call(CMD_VN_FP_ENROLL, u16(*id), false)) return s.failed();
  // Progress until completion; a refusal is the only reply of its own. Each placement may take
  // the lock's 30 seconds.
  auto waiting_since = std::chrono::steady_clock::now();
  for (;;) {
    // The wait is longer than the lock's own limit, so the lock's VN_FAIL arrives before this side
    // gives up.
    auto r = a.next(s.timeout + kEnrollLimitSeconds);
    if (!r) return s.fail(kExitNoAnswer, "NO_ANSWER", "the enrolment reported nothing");
    if (r->code != phone::a::response_code(CMD_VN_FP_ENROLL)) continue;
    const uint8_t st = r->data[0], step = r->data[1];
    // Status 0x01 means a refusal only together with step 0; with another step it goes on to the
    // checks below.
    if (st == 0x01 && step == 0) return s.fail(kExitStatus, "REFUSED", "the id is taken or out of range");
    if (st == VN_FAIL) return enroll_failed(s, waiting_since);
    // Restarted at each report, so that enroll_failed times the current placement and not the
    // whole enrolment.
    waiting_since = std::chrono::steady_clock::now();
    s.report["id"] = r->data[3];
    // Step 0xFF marks completion; any other step is an intermediate placement, and the loop goes
    // on.
    if (step == 0xFF) {
      s.report["percent"] = r->data[4];
      return s.finish(kExitOk, "VN_OK");
    }
    s.event({{"event", "placement"}, {"step", step}, {"percent", r->data[4]}});
  }
}

int run_delete(ProtocolA& a, Session& s, const Args& args) {
  // 0xFFFF stands for all fingers, in the request and again in the reply's id.
  uint32_t id = 0xFFFF;
  if (args.empty() || args[0] != "all") {
    auto v = s.number_arg(args, 0, "a finger id or all");
    if (!v) return kExitUsage;
    id = *v;
  }
  auto r = ask(a, CMD_VN_FP_DELETE, u16(id));
  if (!r) return s.failed();
  s.report["id"] = be16(r->data.data() + 1) == 0xFFFF ? Json("all") : Json(be16(r->data.data() + 1));
  return status_result(s, *r);
}

int run_count(ProtocolA& a, Session& s, const Args&) {
  auto r = ask(a, CMD_VN_GET_FINGER_NUM);
  if (!r) return s.failed();
  // This count comes low byte first, unlike the fields be16 reads: 2c 01 is 300.
  s.report["fingers"] = r->data[0] | r->data[1] << 8;
  return s.finish(kExitOk, "VN_OK");
}

int run_attr(ProtocolA& a, Session& s, const Args& args) {
  auto k = s.number_arg(args, 0, "an entry number 1-15");
  if (!k) return kExitUsage;
  auto r = ask(a, CMD_VN_GET_FP_ATTR, u16(*k));
  if (!r) return s.failed();
  // Entry, id and attribute are reported only on VN_OK; otherwise the report gets the status
  // alone.
  if (r->data[0] == VN_OK) {
    s.report["entry"] = be16(r->data.data() + 1);
    s.report["id"] = be16(r->data.data() + 3);
    s.report["attribute"] = r->data[5];
    s.report["frozen"] = (r->data[5] & 0x04) != 0;
  }
  return status_result(s, *r);
}

int run_set_attr(ProtocolA& a, Session& s, const Args& args) {
  auto id = s.number_arg(args, 0, "ID ATTRIBUTE");
  // The second argument is looked at only when the first was good, so one bad call records one
  // failure.
  auto at = id ? s.number_arg(args, 1, "ID ATTRIBUTE") : std::nullopt;
  if (!at) return kExitUsage;
  Bytes p = u16(*id);
  p.push_back(static_cast<uint8_t>(*at));
  auto r = ask(a, CMD_VN_MOD_FP_ATTR, p);
  return r ? status_result(s, *r) : s.failed();
}

int run_frozen(ProtocolA& a, Session& s, const Args&) {
  auto r = ask(a, CMD_VN_GET_FROZEN);
  if (!r) return s.failed();
  const int count = be16(r->data.data() + 1);
  Json ids = Json::array();
  // The first reply has room for five ids, at bytes 4, 6, 8, 10 and 12. Each further block brings
  // up to seven, at bytes 0 to 12 in steps of two, so a count of 9 takes five from the reply and
  // four from one more block. COUNT bounds both loops and keeps the unused tail of the last block
  // out.
  for (int i = 0; i < 5 && i < count; i++) ids.push_back(r->data[4 + 2 * i]);
  while (static_cast<int>(ids.size()) < count) {
    auto more = a.next_answer(CMD_VN_GET_FROZEN);
    if (!more) return s.fail(kExitNoAnswer, "NO_ANSWER", "the frozen list ended early");
    for (int i = 0; i < 7 && static_cast<int>(ids.size()) < count; i++) ids.push_back(more->data[2 * i]);
  }
  s.report["count"] = count;
  s.report["ids"] = ids;
  return status_result(s, *r);
}

int run_log_count(ProtocolA& a, Session& s, const Args&) {
  auto r = ask(a, CMD_VN_GET_RECORD_NUM);
  if (!r) return s.failed();
  s.report["items"] = be16(r->data.data() + 1);
  return status_result(s, *r);
}

int run_log(ProtocolA& a, Session& s, const Args& args) {
  const auto n = s.number_arg_or(args, 0, 0, "a number of items");
  if (!n) return kExitUsage;
  auto r = ask(a, CMD_VN_GET_RECORD, u16(*n));
  if (!r) return s.failed();
  if (r->data[0] != VN_OK) {
    // An empty list is reported on failure too, so "items" is present either way.
    s.report["items"] = Json::array();
    return status_result(s, *r);
  }
  const size_t count = r->data[2];
  Bytes msg(r->data.begin(), r->data.end());
  // Items of 8 bytes follow a 3-byte header and may straddle two blocks, so the blocks are joined
  // before anything is cut out. Three items need 3 + 24 = 27 bytes.
  while (msg.size() < 3 + 8 * count) {
    auto more = a.next_answer(CMD_VN_GET_RECORD);
    if (!more) return s.fail(kExitNoAnswer, "NO_ANSWER", "the unlock log ended early");
    msg.insert(msg.end(), more->data.begin(), more->data.end());
  }
  Json items = Json::array();
  for (size_t i = 0; i < count; i++) {
    // Item 0 starts at byte 3 and item 1 at byte 11. Within an item, bytes 4 to 7 are year, month,
    // day and hour; the log has no minutes.
    const uint8_t* it = msg.data() + 3 + 8 * i;
    char when[24];
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d h", 2000 + it[4], it[5], it[6], it[7]);
    items.push_back({{"seq", it[2]}, {"id", it[0]}, {"attribute", it[3]}, {"local_time", when}});
  }
  s.report["items"] = items;
  return status_result(s, *r);
}

int run_set_key(ProtocolA& a, Session& s, const Args& args) {
  auto next = args.empty() ? std::nullopt : phone::parse_key(args[0]);
  if (!next) return s.fail(kExitUsage, "BAD_ARGUMENT", "set-key takes 32 hexadecimal digits");
  // The key goes out in two halves of 8 bytes. Both are sent and acknowledged under the old key,
  // so key_ may change only after the second acknowledgement.
  if (!a.call(CMD_VN_MOD_AES_SKEY_L, Bytes(next->begin(), next->begin() + 8), false)) return s.failed();
  if (!a.call(CMD_VN_MOD_AES_SKEY_H, Bytes(next->begin() + 8, next->end()), false)) return s.failed();
  // The confirmation comes under the new key.
  a.key_ = *next;
  auto r = a.next_answer(CMD_VN_MOD_AES_SKEY_H);
  // The confirmation carries the response code of the first half's command, although the second
  // half was sent last.
  if (!r || r->code != phone::a::response_code(CMD_VN_MOD_AES_SKEY_L)) {
    return s.fail(kExitStatus, "VN_FAIL", "no confirmation under the new key; the old key stays");
  }
  return status_result(s, *r);
}

int run_set_password(ProtocolA& a, Session& s, const Args& args) {
  auto next = args.empty() ? std::nullopt : phone::parse_password(args[0]);
  if (!next) return s.fail(kExitUsage, "BAD_ARGUMENT", "set-password takes the new password (6 characters or 12 hex digits)");
  // Both passwords are settled before anything is sent, so a usage error cannot leave the change
  // half done.
  auto old = password_arg(s, args, 1);
  if (!old) return kExitUsage;
  if (!a.call(CMD_VN_MOD_UNLOCK_PWD_O, *old, false)) return s.failed();
  // A wrong old password is answered at once; a right one is not answered.
  auto refused = a.next_answer(CMD_VN_MOD_UNLOCK_PWD_O, 0.5);
  // Any answer within the half second ends the command before the new password is sent; silence
  // lets it go on.
  if (refused) return status_result(s, *refused);
  auto r = ask(a, CMD_VN_MOD_UNLOCK_PWD_N, Bytes(next->begin(), next->end()));
  return r ? status_result(s, *r) : s.failed();
}

// The payload is a length byte and then the name: "ab" is sent as 02 61 62. The limit counts
// bytes, so a character that takes several in UTF-8 uses up more of it.
int run_name(ProtocolA& a, Session& s, const Args& args) {
  if (args.empty() || args[0].empty() || args[0].size() > VN_NAME_MAX)
    return s.fail(kExitUsage, "BAD_ARGUMENT", "name takes 1 to 9 bytes");
  Bytes p;
  p.reserve(1 + args[0].size());
  p.push_back(static_cast<uint8_t>(args[0].size()));
  p.insert(p.end(), args[0].begin(), args[0].end());
  auto r = ask(a, CMD_VN_MOD_BT_NAME, p);
  return r ? status_result(s, *r) : s.failed();
}

using ConfigBox = std::map<std::string, uint32_t>;

// The configuration box as the lock has it; read without a token.
std::optional<ConfigBox> read_config_box(ProtocolA& a) {
  // Uses call directly because ask would add the token. Bytes 10 and 11 together hold "wait",
  // which is why the loop stops after ten fields.
  auto r = a.call(CMD_VN_RD_FACTORY_CFG, {}, true, false);
  if (!r) return std::nullopt;
  ConfigBox box;
  for (int i = 0; i < 10; i++) box[kBoxFields[i]] = r->data[i];
  box["wait"] = be16(r->data.data() + 10);
  box["roll"] = r->data[12];
  box["reserved"] = r->data[13];
  return box;
}

int show_config_box(Session& s, ConfigBox& box) {
  Json fields = Json::object();
  for (const char* f : kBoxFields) fields[f] = box[f];
  s.report["config_box"] = fields;
  return s.finish(kExitOk, "VN_OK");
}

int run_factory_config(ProtocolA& a, Session& s, const Args&) {
  auto box = read_config_box(a);
  return box ? show_config_box(s, *box) : s.failed();
}

// The write replaces ten fields at once, so the current box is read first and fields not named go
// back with the values they had. All arguments are checked before the write; a bad one leaves the
// lock unchanged.
int run_set_factory_config(ProtocolA& a, Session& s, const Args& args) {
  auto box = read_config_box(a);
  if (!box) return s.failed();
  for (const auto& field : args) {
    const auto eq = field.find('=');
    // Without an equals sign there is no value, and the check below refuses the argument.
    auto v = eq == std::string::npos ? std::nullopt : parse_number(field.substr(eq + 1));
    // The write's last four bytes are the token: it carries the first ten fields only.
    const auto f = std::find(kBoxFields, kBoxFields + 10, field.substr(0, eq));
    if (!v || f == kBoxFields + 10)
      return s.fail(kExitUsage, "BAD_ARGUMENT", "set-factory-config takes FIELD=VALUE with FIELD one of policy to delay");
    (*box)[field.substr(0, eq)] = *v;
  }
  Bytes p;
  for (int i = 0; i < 10; i++) p.push_back(static_cast<uint8_t>((*box)[kBoxFields[i]]));
  auto wr = ask(a, CMD_VN_WR_FACTORY_CFG, p);
  if (!wr) return s.failed();
  if (wr->data[0] != 0) return status_result(s, *wr);
  // Shows this side's copy with the changes applied; the box is not read back from the lock.
  return show_config_box(s, *box);
}

// Any reply counts as success; its contents are not looked at.
int run_reset(ProtocolA& a, Session& s, const Args&) {
  return ask(a, CMD_VN_SYSTEM_RESET) ? s.finish(kExitOk, "VN_OK") : s.failed();
}

using Runner = int (*)(ProtocolA&, Session&, const Args&);

// find_command and command_list rely on name, args and what, so those members must keep their
// names.
struct Command {
  const char* name;
  const char* args;
  const char* what;
  Runner run;
  bool token = true;  // takes the connection's token before it
};

// Rows that leave out the last member take the token. factory-config alone turns it off;
// set-factory-config keeps it because its write needs one, although its read does not.
constexpr Command kCommands[] = {
    {"token", "", "the connection's token, product id, version and battery", run_token},
    {"battery", "", "battery percent and raw reading", run_battery},
    {"unlock", "[PASSWORD]", "open the latch", run_unlock},
    {"lock", "", "the lock command (answered, nothing moves)", run_data<CMD_VN_LOCK>},
    {"lock-state", "", "the lock-state query", run_data<CMD_VN_GET_LOCK_STE>},
    {"date", "", "the lock's clock, local time", run_date},
    {"set-date", "[YYYY-MM-DD HH:MM:SS]", "set the clock (default: now, local time of the lock)", run_set_date},
    {"enroll", "[ID]", "enrol a finger (default: the first free id), showing the progress", run_enroll},
    {"cancel", "", "cancel the enrolment", run_status<CMD_VN_FP_ENROLL_CANCEL>},
    {"delete", "ID|all", "delete a finger or all of them", run_delete},
    {"count", "", "number of enrolled fingers", run_count},
    {"attr", "ENTRY", "attribute entry 1-15", run_attr},
    {"set-attr", "ID ATTRIBUTE", "set a finger's attribute byte (0x04: frozen)", run_set_attr},
    {"frozen", "", "the frozen ids", run_frozen},
    {"log-count", "", "number of unlock log items", run_log_count},
    {"log", "[N]", "the unlock log (default: all)", run_log},
    {"log-clear", "", "clear the unlock log", run_status<CMD_VN_CLR_RECORD>},
    {"set-key", "KEY", "change the device key (32 hex digits)", run_set_key},
    {"set-password", "NEW [OLD]", "change the unlock password", run_set_password},
    {"name", "NAME", "rename the lock (1-9 bytes)", run_name},
    {"factory-config", "", "read the configuration box", run_factory_config, false},
    {"set-factory-config", "FIELD=VALUE...", "change fields of the configuration box (policy to delay)",
     run_set_factory_config},
    {"calibrate", "", "recalibrate the sensor", run_status<CMD_VN_FP_CALIBRATE>},
    {"reset", "", "restart the lock", run_reset},
};

}  // namespace

// The row type is spelled out because a template cannot deduce it through the conversion from
// array to span.
std::string protocol_a_help() { return command_list<Command>("protocol A commands", kCommands); }

int run_protocol_a(Session& s, const std::string& name, const Args& args) {
  // Null for an unknown name. In that case the token is fetched all the same, and the pointer is
  // tested before the runner is called.
  const Command* command = find_command<Command>(kCommands, name);
  // An unknown name is reported after the link is up, as a known one's failures are.
  const bool token = !command || command->token;
  ProtocolA a(s);
  if (!a.start(token)) return s.failed();
  char tok[12];
  std::snprintf(tok, sizeof tok, "0x%08x", a.token_);
  if (token) s.report["token"] = tok;
  if (!command) return s.fail(kExitUsage, "BAD_COMMAND", "no protocol A command " + name);
  return command->run(a, s, args);
}

}  // namespace blectl
