/*
 * Runs one command line against the lock and turns the outcome into an exit status. run_command
 * looks the name up, verifies the password first when one is set, and calls the runner of the
 * matching kSpecs entry, or run_fields when it has none. A runner parses its arguments into a
 * payload, sends it through c.session, judges the reply, mostly with check(), and prints results
 * to c.out and failures to c.err. Simple commands need just a table row; several replies, block
 * transfers or special argument forms need a runner. Arguments are validated before the command
 * itself is sent.
 */
#include "host_commands.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "bulk_transfer.h"
#include "command_help.h"
#include "protocol_names.h"
#include "transfer_progress.h"

namespace fpctl {
namespace {

using Args = std::vector<std::string>;
using std::chrono::milliseconds;

// check() compares reply statuses with this value, so 0xFF must stay unused as a status of the
// lock.
constexpr uint8_t kNone = 0xFF;  // no second accepted status
constexpr milliseconds kFactoryTestWait{120000};
constexpr milliseconds kEnrollSlack{5000};
constexpr milliseconds kMatchSlack{3000};  // the lock's time limit is checked once a second
constexpr uint32_t kDefaultMatchSeconds = 30;
constexpr uint32_t kDefaultEnrollSeconds = 30;
constexpr uint8_t kDefaultPlacements = 4;
constexpr uint32_t kFingerIds = 15;  // ids 0-14, the lock's template store

struct Spec;

// Arguments that name fingerprint ids of the lock's template store (0-14).
enum IdArgs : uint8_t {
  kNoIds = 0,
  kFirstIsId = 1,       // the first argument is an id
  kFirstAndCount = 2,   // the first two are an id and a count of ids from it
};
using Runner = int (*)(Cli&, const Spec&, const Args&);
using Decoder = void (*)(Cli&, const Frame&);

// A command: its request fields (big-endian, `widths` bytes each; arguments beyond `required`
// default to 0), the statuses that count as success, and how its reply is shown.
struct Spec {
  uint8_t code;
  // Must not be null: its first character is tested, and an empty text means that there are no
  // arguments to show.
  const char* usage;
  std::array<uint8_t, 4> widths{};
  uint8_t fields = 0;
  uint8_t required = 0;
  // This field and `decode` have no effect in an entry with a runner of its own, since only
  // finish_fields reads them. `widths`, `fields` and `required` matter there only if the runner
  // calls parse_fields.
  uint8_t also_ok = kNone;
  Decoder decode = nullptr;
  Runner run = nullptr;
  uint8_t ids = 0;  // which arguments name fingerprint ids (IdArgs): refused before sending if out of range
};

std::string hex32(uint32_t v) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%08X", v);
  return t;
}

std::string name_of(uint8_t code) { return command_label(code); }

// Appends the low WIDTH bytes of V, highest first: 1000 in three bytes is 00 03 e8. Higher bytes
// are dropped silently, so the value has to be bounded before the call.
void put_be(std::vector<uint8_t>& p, uint32_t v, int width) {
  for (int i = width - 1; i >= 0; i--) p.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

int usage(Cli& c, const Spec& s) {
  c.err << "usage: fpctl " << name_of(s.code) << (*s.usage ? " " : "") << s.usage << "\n";
  return kExitUsage;
}

int no_reply(Cli& c, uint8_t code) {
  c.err << "fpctl: " << name_of(code) << ": "
        << (c.session.line_lost() ? "the line was lost" : "no reply within the time-out") << "\n";
  return kExitNoReply;
}

int status_failure(Cli& c, uint8_t code, uint8_t status) {
  c.err << "fpctl: " << name_of(code) << ": " << status_text(status) << "\n";
  return kExitStatus;
}

// The exit status a reply gives: its status byte by name when it is not a success.
std::optional<int> check(Cli& c, uint8_t code, const std::optional<Frame>& r, uint8_t also_ok = kNone) {
  // An empty result means success; otherwise the message is already printed and the caller just
  // returns the value. Success also guarantees a payload of at least two bytes, which the decoders
  // and runners rely on.
  if (!r) return no_reply(c, code);
  if (r->payload.size() < 2) {
    c.err << "fpctl: " << name_of(code) << ": short reply\n";
    return kExitNoReply;
  }
  const uint8_t st = r->payload[1];
  // Code 0x00 in a reply marks a refused frame; this note is extra, and the status byte still
  // decides the result.
  if (r->payload[0] == 0x00 && code != 0x00) c.err << "fpctl: the lock refused the frame\n";
  if (st != PS_OK && st != also_ok) return status_failure(c, code, st);
  return std::nullopt;
}

// Appends every field to PAYLOAD, given or not, so later code can index fixed positions.
// `CONFIG_ENROLL 3 6 20` with widths 2, 1 and 1 becomes 00 03 06 14 behind the code. A failure can
// leave some fields appended, and callers then drop the payload.
bool parse_fields(const Spec& s, const Args& a, std::vector<uint8_t>& payload) {
  if (a.size() < s.required || a.size() > s.fields) return false;
  for (size_t i = 0; i < s.fields; i++) {
    // Shifting a 32-bit value by 32 is undefined, so four-byte fields get their limit directly;
    // one byte gives 255, two give 65535.
    const uint32_t max = s.widths[i] >= 4 ? 0xFFFFFFFFu : (1u << (8 * s.widths[i])) - 1u;
    uint32_t v = 0;
    if (i < a.size()) {
      auto n = parse_number(a[i], max);
      if (!n) return false;
      v = *n;
    }
    put_be(payload, v, s.widths[i]);
  }
  return true;
}

// Every id the request names lies in the template store; otherwise a usage error and nothing goes
// out (the lock would refuse it too, or, for an enrolment, only ask for a finger first).
bool ids_in_range(Cli& c, const Spec& s, const std::vector<uint8_t>& payload) {
  if (s.ids == kNoIds) return true;
  // Reads fixed positions, so the payload must already hold the code, a two-byte id and, for
  // kFirstAndCount, a two-byte count.
  const uint32_t id = payload[1] << 8 | payload[2];
  const uint32_t count = s.ids == kFirstAndCount ? static_cast<uint32_t>(payload[3] << 8 | payload[4]) : 1;
  // The id is tested first so that the subtraction cannot wrap. For id 12 and count 5, 5 exceeds
  // 15 - 12 = 3, and the message names id 16, the last one asked for.
  if (id < kFingerIds && count <= kFingerIds - id) return true;
  c.err << "fpctl: " << name_of(s.code) << ": id " << (id < kFingerIds ? id + count - 1 : id)
        << " is out of range (0-" << kFingerIds - 1 << ")\n";
  return false;
}

int finish_fields(Cli& c, const Spec& s, const std::vector<uint8_t>& payload) {
  auto r = c.session.request(payload);
  if (auto e = check(c, s.code, r, s.also_ok)) return *e;
  if (s.decode) {
    s.decode(c, *r);
  } else {
    // also_ok may have let a second status through, so the status that came is printed by name
    // rather than a fixed PS_OK.
    c.out << status_name(r->payload[1]) << "\n";
  }
  return kExitOk;
}

int run_fields(Cli& c, const Spec& s, const Args& a) {
  std::vector<uint8_t> payload{s.code};
  if (!parse_fields(s, a, payload)) return usage(c, s);
  if (!ids_in_range(c, s, payload)) return kExitUsage;
  return finish_fields(c, s, payload);
}

// A search: PS_RESPONSE at once, then one final reply [code, status, id, score] when the next
// touch has been matched or not, or PS_TIMEOUT at the time limit (unless SHOW_TIMEOUT is 0, when
// the lock stays silent). CONFIG_MATCH has four bytes the lock does not look at first.
int run_match(Cli& c, const Spec& s, const Args& a) {
  std::vector<uint8_t> payload{s.code};
  // These four bytes move the fields along: the seconds land at payload[5] and SHOW_TIMEOUT at
  // payload[6].
  if (s.code == CONFIG_MATCH) payload.insert(payload.end(), {0, 0, 0, 0});
  if (!parse_fields(s, a, payload)) return usage(c, s);
  uint32_t seconds = kDefaultMatchSeconds;
  bool timeout_reply = true;
  if (s.code == CONFIG_MATCH) {
    // Values above 60 leave the wait at the default of 30 seconds.
    if (payload[5] <= 60) seconds = payload[5];  // 0: no limit
    // parse_fields fills an omitted SHOW_TIMEOUT with 0, so without that argument a search that
    // finds no finger is expected to end in silence.
    timeout_reply = payload[6] != 0;
  }
  auto r = c.session.request(payload);
  if (auto e = check(c, s.code, r, PS_RESPONSE)) return *e;
  // Flushed at once, because the wait below may be long and the user has to see the prompt first.
  c.out << "place a finger (" << (seconds ? std::to_string(seconds) + " s" : "no time limit") << ")" << std::endl;
  // No limit becomes a 24-hour wait. Otherwise the slack keeps the host listening past the lock's
  // own limit, 33 s for 30 s, so that a late PS_TIMEOUT reply is not missed.
  const milliseconds wait = seconds == 0 ? milliseconds(std::chrono::hours(24)) : milliseconds(seconds * 1000) + kMatchSlack;
  r = c.session.reply_to(s.code, wait);
  // With the time-out reply off, silence means that no finger came, which is reported as an
  // outcome of the command and not as a missing reply. A lost line is excluded, as it is silent
  // for another reason.
  if (!r && !timeout_reply && !c.session.line_lost()) {
    c.err << "fpctl: " << name_of(s.code) << ": no finger within " << seconds << " s\n";
    return kExitStatus;
  }
  // PS_RESPONSE is no longer accepted here, so PS_OK alone counts as a match.
  if (auto e = check(c, s.code, r)) return *e;
  if (r->payload.size() < 6) {
    c.err << "fpctl: " << name_of(s.code) << ": short reply\n";
    return kExitNoReply;
  }
  const auto& p = r->payload;
  c.out << "matched id " << (p[2] << 8 | p[3]) << " (score " << (p[4] << 8 | p[5]) << ")\n";
  return kExitOk;
}

// ---- decoders ------------------------------------------------------------------------------

void show_id_num(Cli& c, const Frame& f) {
  const unsigned n = f.payload.size() >= 4 ? (f.payload[2] << 8 | f.payload[3]) : 0;
  c.out << "enrolled: " << n << "\n";
}

// Bit b of byte n of page p is id 256 p + 8 n + b.
int run_id_list(Cli& c, const Spec& s, const Args& a) {
  std::vector<uint8_t> payload{s.code};
  if (!parse_fields(s, a, payload)) return usage(c, s);
  auto r = c.session.request(payload);
  if (auto e = check(c, s.code, r)) return *e;
  c.out << "ids:";
  bool any = false;
  // Stops after 32 bytes, the 256 ids of one page. On page 0, byte 1 with value 0x05 has bits 0
  // and 2 set and prints ids 8 and 10.
  for (size_t byte = 0; byte + 2 < r->payload.size() && byte < 32; byte++)
    for (unsigned bit = 0; bit < 8; bit++)
      if (r->payload[2 + byte] & (1u << bit)) {
        c.out << " " << payload[1] * 256u + byte * 8 + bit;
        any = true;
      }
  c.out << (any ? "\n" : " none\n");
  return kExitOk;
}

void show_sys_para(Cli& c, const Frame& f) {
  // Byte 18 is the last one read below, so 19 bytes are needed; a shorter reply is dumped as hex.
  if (f.payload.size() < 19) {
    c.out << "short reply: " << to_hex(f.payload) << "\n";
    return;
  }
  const auto& p = f.payload;
  c.out << "version: ";
  // The braces turn each byte into a number; streamed as uint8_t it would print as a character.
  for (int i = 0; i < 8; i++) c.out << (i ? "." : "") << unsigned{p[2 + i]};
  const uint32_t address = (uint32_t{p[12]} << 24) | (uint32_t{p[13]} << 16) | (uint32_t{p[14]} << 8) | p[15];
  // Packet size code n means 32 << n bytes, so 2 gives 128; the mask keeps the result within 32 to
  // 256. The baud byte counts steps of 9600, so 12 gives 115200.
  c.out << "\nindex: " << (p[10] << 8 | p[11]) << "\naddress: " << hex32(address) << "\npacket size: " << unsigned{p[16]}
        << " (" << (32u << (p[16] & 3)) << " bytes)\nbaud: " << unsigned{p[17]} << " (" << p[17] * 9600u
        << " bit/s)\nprotocol: " << unsigned{p[18]};
  // Protocol numbers start at 1, so slot 0 is a filler, and the range test below keeps other
  // values from indexing past the table.
  static constexpr const char* kProtocols[] = {"", "PROTOCOL_QUORVEX", "PROTOCOL_QUORVEX_COMPATIBLE_PELSAR",
                                               "PROTOCOL_QUORVEX_COMPATIBLE_ORVI"};
  if (p[18] >= 1 && p[18] <= 3) c.out << " (" << kProtocols[p[18]] << ")";
  c.out << "\n";
}

void show_debug_para(Cli& c, const Frame& f) {
  if (f.payload.size() < 6) return;
  char t[64];
  std::snprintf(t, sizeof t, "chip id: 0x%02x\nqflash id: 0x%04x\n", f.payload[3], f.payload[4] << 8 | f.payload[5]);
  c.out << t;
}

void show_match_result(Cli& c, const Frame& f) {
  c.out << "match result: " << (f.payload.size() >= 4 ? (f.payload[2] << 8 | f.payload[3]) : 0) << "\n";
}

void show_burn_time(Cli& c, const Frame& f) {
  // check() has made sure of two bytes, so subspan(2) is in range and at worst empty.
  c.out << "burn-time area: " << to_hex(std::span(f.payload).subspan(2)) << "\n";
}

void show_step(Cli& c, const Frame& f) {
  // The table accepts PS_NO_ERROR beside PS_OK for this command, so no third status gets here.
  c.out << (f.payload[1] == PS_NO_ERROR ? "step accepted (PS_NO_ERROR)" : "PS_OK") << "\n";
}

// ---- commands with more to them ------------------------------------------------------------

// The password comes from --password when the command line does not carry one.
int run_password(Cli& c, const Spec& s, const Args& a) {
  // A password on the command line wins over --password; with neither, or with text that is not a
  // number, the usage is shown.
  std::optional<uint32_t> pwd = a.empty() ? c.password : parse_number(a[0]);
  if (!pwd || a.size() > 1) return usage(c, s);
  std::vector<uint8_t> payload{s.code};
  put_be(payload, *pwd, 4);
  auto r = c.session.request(payload);
  if (auto e = check(c, s.code, r)) return *e;
  c.out << "PS_OK\n";
  return kExitOk;
}

int run_set_addr(Cli& c, const Spec& s, const Args& a) {
  std::vector<uint8_t> payload{s.code};
  if (!parse_fields(s, a, payload)) return usage(c, s);
  auto r = c.session.request(payload);
  if (auto e = check(c, s.code, r)) return *e;
  // The left address comes from the header of the reply, which names the lock even when the
  // request went to address 0. The second parse relies on parse_fields having accepted the same
  // text.
  c.out << "address: " << hex32(r->address) << " -> " << hex32(*parse_number(a[0])) << "\n";
  return kExitOk;
}

int run_set_sys_para(Cli& c, const Spec& s, const Args& a) {
  if (a.size() != 2) return usage(c, s);
  static constexpr std::pair<const char*, uint8_t> kParams[] = {{"baudrate", 4}, {"seclvl", 5}, {"packlen", 6}};
  std::optional<uint32_t> param = parse_number(a[0], 0xFF);
  // A name fills in for the failed parse: `baudrate` is no number, so PARAM is empty until the
  // loop sets it to 4. A number up to 255 goes through as it is, whether or not it has a name
  // here.
  for (const auto& [n, v] : kParams)
    if (a[0] == n) param = v;
  auto value = parse_number(a[1], 0xFF);
  if (!param || !value) return usage(c, s);
  const uint8_t payload[] = {s.code, static_cast<uint8_t>(*param), static_cast<uint8_t>(*value)};
  auto r = c.session.request(payload);
  if (auto e = check(c, s.code, r)) return *e;
  c.out << "PS_OK\n";
  if (*param == 4) c.out << "the lock now runs at " << *value * 9600u << " bit/s\n";
  return kExitOk;
}

int run_device_ready(Cli& c, const Spec& s, const Args& a) {
  if (!a.empty()) return usage(c, s);
  const uint8_t payload[] = {s.code};
  auto r = c.session.request(payload);
  if (!r) return no_reply(c, s.code);
  // The second byte of a normal reply holds flags and not a status, so check() is used just for a
  // refused frame. Should that carry a success status, value_or still makes it a failure.
  if (r->payload[0] == 0x00) return check(c, s.code, r).value_or(kExitStatus);
  if (r->payload.size() < 4) return no_reply(c, s.code);
  const uint8_t flags = r->payload[1];
  static constexpr std::pair<uint8_t, const char*> kFlags[] = {{0x01, "DEVICE_READY_SYS_PARA_CRC_FAILE"},
                                                               {0x02, "DEVICE_READY_SENSOR_CRC_FAILE"},
                                                               {0x04, "DEVICE_READY_SENSOR_BREAKDOWN"}};
  char t[16];
  std::snprintf(t, sizeof t, "0x%02x", flags);
  c.out << "flags: " << t;
  for (const auto& [bit, n] : kFlags)
    if (flags & bit) c.out << " " << n;
  c.out << "\nbad blocks: " << (r->payload[2] << 8 | r->payload[3]) << "\n";
  // A single flag makes the run fail; bad blocks are shown but do not count. Flags 0x05 print the
  // names of 0x01 and 0x04 and return kExitStatus.
  return flags == 0 ? kExitOk : kExitStatus;
}

int run_enroll(Cli& c, const Spec& s, const Args& a) {
  std::vector<uint8_t> payload{s.code};
  if (!parse_fields(s, a, payload)) return usage(c, s);
  if (!ids_in_range(c, s, payload)) return kExitUsage;
  const uint32_t id = payload[1] << 8 | payload[2];
  uint8_t placements = kDefaultPlacements;
  uint32_t seconds = kDefaultEnrollSeconds;
  if (s.code == CONFIG_ENROLL) {
    // 0 placements keeps the default of 4, and more than 60 seconds keeps the default of 30.
    // ENROLL has no such bytes in its payload and uses both defaults.
    if (payload[3] != 0) placements = payload[3];
    if (payload[4] <= 60) seconds = payload[4];  // 0: no limit
  }
  if (!c.session.send(PID_COMMAND, payload)) return no_reply(c, s.code);
  // Applies to each reply after the first, not to the whole enrolment. For 30 s it is 35 s, or the
  // session's time-out if that is longer; no limit becomes 24 hours.
  const milliseconds wait =
      seconds == 0 ? milliseconds(std::chrono::hours(24))
                   : std::max(c.session.options().timeout, milliseconds(seconds * 1000) + kEnrollSlack);
  // The first answer comes before the user is asked for a finger, so it gets the ordinary
  // time-out.
  auto r = c.session.reply_to(s.code, c.session.options().timeout);
  if (auto e = check(c, s.code, r, PS_RESPONSE)) return *e;
  // A PS_OK as the first answer ends the enrolment at once and skips the loop.
  if (r->payload[1] == PS_RESPONSE) {
    c.out << "enrolling id " << id << ": place the finger " << unsigned{placements} << " times" << std::endl;
    // Progress follows as the finger is placed; the last reply is PS_OK or the failure.
    unsigned done = 0;
    for (;;) {
      r = c.session.reply_to(s.code, wait);
      if (auto e = check(c, s.code, r, PS_NO_ERROR)) return *e;
      // The last placement is answered by the final PS_OK itself.
      const bool last = r->payload[1] == PS_OK;
      // For 4 placements, three PS_NO_ERROR replies print 1 to 3 and the final PS_OK prints 4. A
      // PS_OK that comes sooner, say after one placement, prints no placement line for itself.
      if (!last || done + 1 >= placements)
        c.out << "placement " << ++done << " of " << unsigned{placements} << " accepted" << std::endl;
      if (last) break;
    }
  }
  c.out << "enrolled id " << id << "\n";
  return kExitOk;
}

int run_factory_test(Cli& c, const Spec& s, const Args& a) {
  if (!a.empty()) return usage(c, s);
  const uint8_t payload[] = {s.code};
  if (!c.session.send(PID_COMMAND, payload)) return no_reply(c, s.code);
  // Nothing comes back until the test is over; its stages show as debug text meanwhile.
  auto r = c.session.reply_to(s.code, std::max(c.session.options().timeout, kFactoryTestWait));
  if (!r) return no_reply(c, s.code);
  if (r->payload.size() < 2) return no_reply(c, s.code);
  if (r->payload[0] == 0x00) return check(c, s.code, r).value_or(kExitStatus);
  // This byte is the stage that failed, or 0 for a pass, and not a status. Status names do not
  // apply to it, which is why check() sees refused frames alone.
  const uint8_t stage = r->payload[1];
  if (stage == 0) {
    c.out << "factory test passed\n";
    return kExitOk;
  }
  static constexpr std::pair<uint8_t, const char*> kStages[] = {
      {1, "sensor calibration"}, {2, "ADC power test"}, {3, "enrolment"}, {4, "match"}, {0x0a, "time-out"}};
  const char* what = "unknown stage";
  for (const auto& [n, w] : kStages)
    if (n == stage) what = w;
  c.err << "fpctl: " << name_of(s.code) << ": failed at stage " << unsigned{stage} << " (" << what << ")\n";
  return kExitStatus;
}

// ---- board configuration -------------------------------------------------------------------

struct CfgField {
  const char* name;
  uint8_t group, offset, width;
};

// Group and offset index CfgGroups, and a width of 2 means high byte first. Offset plus width has
// to stay within the group's kCfgGroupBytes, or a change to the field would not be written back.
constexpr CfgField kCfgFields[] = {
    {"policy", 0, 0, 1}, {"ver", 0, 1, 1},    {"mode", 0, 2, 1},   {"adv", 0, 3, 1},     {"interval", 0, 4, 1},
    {"duty", 0, 5, 1},   {"hint", 0, 6, 1},   {"adc", 0, 7, 1},    {"block", 1, 0, 1},   {"delay", 1, 1, 1},
    {"wait", 1, 2, 2},   {"roll", 1, 4, 1},   {"frun", 1, 5, 1},   {"brun", 1, 6, 1},    {"sflash", 1, 7, 1},
    {"qflash", 2, 0, 1}, {"light", 2, 1, 1},  {"breath", 2, 2, 1}, {"bfreq", 2, 3, 1},
};
// Bytes sent back for each group. A reply carries eight for every group, but just the first four
// of group 2 are written.
constexpr uint8_t kCfgGroupBytes[3] = {8, 8, 4};

using CfgGroups = std::array<std::array<uint8_t, 8>, 3>;

std::optional<int> read_cfg(Cli& c, CfgGroups& groups) {
  const uint8_t payload[] = {READ_BOARD_CFG};
  if (!c.session.send(PID_COMMAND, payload)) return no_reply(c, READ_BOARD_CFG);
  bool seen[3] = {};
  // One request brings a reply for each of three groups. They may come in any order, a repeated
  // group overwrites the earlier copy, and the time-out starts anew for each reply.
  while (!(seen[0] && seen[1] && seen[2])) {
    auto r = c.session.reply_to(READ_BOARD_CFG, c.session.options().timeout);
    if (!r) return no_reply(c, READ_BOARD_CFG);
    // A good reply is the code, a group number from 0 to 2 and eight bytes. In other replies the
    // second byte is read as a status, and kExitNoReply stands in if that looks like a success.
    if (r->payload[0] == 0x00 || r->payload.size() < 10 || r->payload[1] > 2) return check(c, READ_BOARD_CFG, r).value_or(kExitNoReply);
    std::copy(r->payload.begin() + 2, r->payload.begin() + 10, groups[r->payload[1]].begin());
    seen[r->payload[1]] = true;
  }
  return std::nullopt;
}

int run_read_cfg(Cli& c, const Spec& s, const Args& a) {
  if (!a.empty()) return usage(c, s);
  CfgGroups g{};
  if (auto e = read_cfg(c, g)) return *e;
  for (const auto& f : kCfgFields) {
    // Two-byte fields are high byte first: 01 2c prints 300.
    const auto* b = &g[f.group][f.offset];
    c.out << f.name << ": " << (f.width == 2 ? (b[0] << 8 | b[1]) : b[0]) << "\n";
  }
  return kExitOk;
}

// Callers take a nonzero result as a failure to pass on, so this depends on kExitOk being 0.
int write_cfg_group(Cli& c, uint8_t group, std::span<const uint8_t> bytes) {
  std::vector<uint8_t> payload{WRITE_BOARD_CFG, group};
  payload.insert(payload.end(), bytes.begin(), bytes.end());
  auto r = c.session.request(payload);
  if (auto e = check(c, WRITE_BOARD_CFG, r)) return *e;
  return kExitOk;
}

// Either GROUP BYTE... as the lock takes it, or field=value pairs, which are merged into the
// configuration read from the lock and written back group by group.
int run_write_cfg(Cli& c, const Spec& s, const Args& a) {
  if (a.empty()) return usage(c, s);
  // The first argument alone picks the form: without an equals sign it is a group number, followed
  // by up to eight bytes.
  if (a[0].find('=') == std::string::npos) {
    auto group = parse_number(a[0], 0xFF);
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i < a.size(); i++) {
      auto b = parse_number(a[i], 0xFF);
      if (!b) return usage(c, s);
      bytes.push_back(static_cast<uint8_t>(*b));
    }
    if (!group || bytes.size() > 8) return usage(c, s);
    if (int e = write_cfg_group(c, static_cast<uint8_t>(*group), bytes)) return e;
    c.out << "PS_OK\n";
    return kExitOk;
  }
  struct Change {
    const CfgField* field;
    uint32_t value;
  };
  // Changes are collected first, so that a bad argument anywhere stops the command before the lock
  // is read or written.
  std::vector<Change> changes;
  for (const auto& arg : a) {
    const auto eq = arg.find('=');
    const CfgField* field = nullptr;
    // The whole name has to match: `bre=1` does not select breath.
    for (const auto& f : kCfgFields)
      if (eq != std::string::npos && arg.compare(0, eq, f.name) == 0 && eq == std::string(f.name).size()) field = &f;
    auto v = field ? parse_number(arg.substr(eq + 1), field->width == 2 ? 0xFFFFu : 0xFFu) : std::nullopt;
    if (!v) {
      c.err << "fpctl: not a configuration field setting: " << arg << "\n";
      return usage(c, s);
    }
    changes.push_back({field, *v});
  }
  CfgGroups g{};
  // Groups are written whole, so the current values must be read first; otherwise the fields not
  // named would be written back as zero.
  if (auto e = read_cfg(c, g)) return *e;
  bool touched[3] = {};
  for (const auto& ch : changes) {
    // `wait=300` is stored as 01 2c. Changes apply in argument order, so the last setting of a
    // repeated field wins.
    auto* b = &g[ch.field->group][ch.field->offset];
    if (ch.field->width == 2) {
      b[0] = static_cast<uint8_t>(ch.value >> 8);
      b[1] = static_cast<uint8_t>(ch.value);
    } else {
      b[0] = static_cast<uint8_t>(ch.value);
    }
    touched[ch.field->group] = true;
  }
  // Groups without a change are not written. A failure ends the loop, and groups already written
  // are not rolled back.
  for (uint8_t group = 0; group < 3; group++)
    if (touched[group])
      if (int e = write_cfg_group(c, group, std::span(g[group]).first(kCfgGroupBytes[group]))) return e;
  c.out << "PS_OK\n";
  return kExitOk;
}

// ---- transfers -----------------------------------------------------------------------------

std::optional<std::vector<uint8_t>> read_file(Cli& c, const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    c.err << "fpctl: cannot read " << path << "\n";
    return std::nullopt;
  }
  // An empty file gives an empty vector, which differs from the nullopt of a file that cannot be
  // opened.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool write_file(Cli& c, const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  // After a failed open the stream is already in a failed state and the write does nothing, so the
  // open needs no test of its own.
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!f) c.err << "fpctl: cannot write " << path << "\n";
  return static_cast<bool>(f);
}

int transfer_failure(Cli& c, uint8_t code, const TransferResult& t) {
  // A status means that the lock answered with a failure. Without one just the error text is
  // known, and the exit status is the one for a missing reply.
  if (t.status) return status_failure(c, code, *t.status);
  c.err << "fpctl: " << name_of(code) << ": " << t.error << "\n";
  return kExitNoReply;
}

int run_upload(Cli& c, const Spec& s, const Args& a) {
  if (a.size() != 2) return usage(c, s);
  auto kind = parse_number(a[0], 0xFF);
  if (!kind) return usage(c, s);
  const uint8_t payload[] = {s.code, static_cast<uint8_t>(*kind)};
  auto r = c.session.request(payload);
  if (auto e = check(c, s.code, r)) return *e;
  // Code, status, three length bytes and two two-byte dimensions make nine. Length bytes 00 64 00
  // stand for 25600.
  if (r->payload.size() < 9) return no_reply(c, s.code);
  // P refers into r, so r must not be assigned again before the dimensions are printed.
  const auto& p = r->payload;
  const uint32_t length = (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 8) | p[4];
  std::vector<uint8_t> image;
  const auto t = receive_block(c.session, Sender::upload, image);
  if (!t.ok) return transfer_failure(c, s.code, t);
  // The file is written after this comparison, so an image of the wrong length does not replace an
  // existing file.
  if (image.size() != length) {
    c.err << "fpctl: " << name_of(s.code) << ": " << image.size() << " bytes came of " << length << "\n";
    return kExitNoReply;
  }
  if (!write_file(c, a[1], image)) return kExitNoReply;
  c.out << "image: " << length << " bytes, " << (p[5] << 8 | p[6]) << " x " << (p[7] << 8 | p[8]) << "\n";
  return kExitOk;
}

// The lock's packet size decides how much data one packet carries.
std::optional<size_t> lock_packet_data(Cli& c) {
  const uint8_t payload[] = {GET_SYS_PARA};
  auto r = c.session.request(payload);
  if (check(c, GET_SYS_PARA, r) || r->payload.size() < 19) return std::nullopt;
  // Byte 16 is the size code that show_sys_para prints; the same minimum of 19 bytes guards it.
  return packet_data_size(r->payload[16]);
}

int run_download(Cli& c, const Spec& s, const Args& a) {
  const bool named = s.code == DEBUG_DOWNLOAD_DATA;
  if (a.size() != (named ? 2u : 1u)) return usage(c, s);
  auto data = read_file(c, a[0]);
  if (!data) return kExitUsage;
  // The length travels in three bytes, which caps a block at 16777215 bytes.
  if (data->size() > 0xFFFFFFu) {
    c.err << "fpctl: " << a[0] << " is larger than a block can be\n";
    return kExitUsage;
  }
  // Asked before the download command, because the data packets follow that command's reply
  // directly.
  auto per_packet = lock_packet_data(c);
  if (!per_packet) return kExitNoReply;
  std::vector<uint8_t> payload{s.code};
  put_be(payload, static_cast<uint32_t>(data->size()), 3);
  if (named) {
    // PAYLOAD holds 4 bytes here. Of the 245 that fit one burst 241 are left, so the name may have
    // 240 characters and its NUL.
    if (a[1].size() + 1 > kUartPayloadMax - payload.size()) return usage(c, s);
    payload.insert(payload.end(), a[1].begin(), a[1].end());
    payload.push_back(0);
  }
  auto r = c.session.request(payload);
  if (auto e = check(c, s.code, r)) return *e;
  const auto t = send_block(c.session, *data, *per_packet);
  if (!t.ok) return transfer_failure(c, s.code, t);
  c.out << "sent " << data->size() << " bytes\n";
  return kExitOk;
}

int run_store_data(Cli& c, const Spec& s, const Args& a) {
  if (a.size() != 1 || a[0].size() + 1 > kUartPayloadMax - 4) return usage(c, s);
  // Same layout as DEBUG_DOWNLOAD_DATA, with the three length bytes left at 0, and so the same
  // limit of 240 characters.
  std::vector<uint8_t> payload{s.code, 0, 0, 0};
  payload.insert(payload.end(), a[0].begin(), a[0].end());
  payload.push_back(0);
  auto r = c.session.request(payload);
  if (auto e = check(c, s.code, r)) return *e;
  c.out << "PS_OK\n";
  return kExitOk;
}

int run_read_all_flash(Cli& c, const Spec& s, const Args& a) {
  if (a.empty() || a.size() > 2) return usage(c, s);
  // 0 stands for no limit, whether the argument is left out or typed as 0.
  std::optional<uint32_t> limit = a.size() == 2 ? parse_number(a[1]) : 0u;
  if (!limit) return usage(c, s);
  const uint8_t payload[] = {s.code};
  auto r = c.session.request(payload);
  if (auto e = check(c, s.code, r)) return *e;
  std::optional<Announcement> ann;
  // Frames before the announcement are dropped, and each one starts the time-out anew.
  while (!ann) {
    auto f = c.session.receive(c.session.options().timeout);
    if (!f) return no_reply(c, s.code);
    ann = parse_announcement(*f);
  }
  std::vector<uint8_t> data;
  // A limit of 1000 on a longer block gives 1000; a limit above the block's length gives the
  // length.
  const size_t total = *limit > 0 && *limit < ann->length ? *limit : ann->length;
  TransferProgress progress(c.err, "flash dump", total);
  // Stays empty without c.progress. The lambda holds references to locals, so it must not be kept
  // beyond this call.
  std::function<void(size_t)> on_data;
  if (c.progress) on_data = [&](size_t n) { progress.update(std::min(n, total)); };
  const auto t = receive_block(c.session, Sender::announced, data, *limit, on_data);
  // Called before the result is tested, so it runs on failure too, ahead of the error message.
  progress.finish();
  if (!t.ok) return transfer_failure(c, s.code, t);
  // With 128-byte packets a limit of 1000 is crossed by the eighth, at 1024 bytes, and 24 are cut
  // off.
  if (*limit > 0 && data.size() > *limit) data.resize(*limit);  // the packet that crossed the limit
  if (!write_file(c, a[0], data)) return kExitNoReply;
  // The lock names the block EFLASH1_DATA.hex, but it is raw flash bytes, and so is the file.
  c.out << "flash dump: " << data.size() << " of " << ann->length << " bytes (raw binary) in " << a[0] << "\n";
  return kExitOk;
}

// ---- the table -----------------------------------------------------------------------------

constexpr Spec kSpecs[] = {
    {ENROLL, "ID", {2}, 1, 1, kNone, nullptr, run_enroll, kFirstIsId},
    {CONFIG_ENROLL, "ID PLACEMENTS SECONDS", {2, 1, 1}, 3, 3, kNone, nullptr, run_enroll, kFirstIsId},
    {SERACH, "", {}, 0, 0, kNone, nullptr, run_match},
    {CONFIG_MATCH, "SECONDS [SHOW_TIMEOUT]", {1, 1}, 2, 1, kNone, nullptr, run_match},
    {UPLOAD_IMAGE, "KIND FILE", {}, 0, 0, kNone, nullptr, run_upload},
    {DOWN_IMAGE, "FILE", {}, 0, 0, kNone, nullptr, run_download},
    {Delete_ID, "ID", {2}, 1, 1, kNone, nullptr, nullptr, kFirstIsId},
    {EMPTY_ID, ""},
    {SET_SYS_PARA, "baudrate|seclvl|packlen|NUMBER VALUE", {}, 0, 0, kNone, nullptr, run_set_sys_para},
    {GET_SYS_PARA, "", {}, 0, 0, kNone, show_sys_para},
    {SET_PWD, "NEW_PASSWORD", {4}, 1, 1},
    {VFY_PWD, "[PASSWORD] (or --password)", {}, 0, 0, kNone, nullptr, run_password},
    {SET_ADDR, "NEW_ADDRESS", {4}, 1, 1, kNone, nullptr, run_set_addr},
    {Delete_MULTI_ID, "FIRST COUNT", {2, 2}, 2, 2, kNone, nullptr, nullptr, kFirstAndCount},
    {GET_ID_NUM, "", {}, 0, 0, kNone, show_id_num},
    {GET_ID_LIST, "[PAGE]", {1}, 1, 0, kNone, nullptr, run_id_list},
    {INIT_SYSTEM, "", {}, 0, 0, kNone, nullptr, run_factory_test},
    {DEVICE_READY, "", {}, 0, 0, kNone, nullptr, run_device_ready},
    {HAND_SHAKE, ""},
    {INIT_SENSOR, ""},
    {SWITCH_PROTOCOL, "PROTOCOL [PERSIST]", {1, 1}, 2, 1},
    {RESET_SENSOR_CONFIG, ""},
    {FACTORY_TEST_VFY, "[PASSWORD] (or --password)", {}, 0, 0, kNone, nullptr, run_password},
    {FACTORY_TEST, "", {}, 0, 0, kNone, nullptr, run_factory_test},
    {READ_BOARD_CFG, "", {}, 0, 0, kNone, nullptr, run_read_cfg},
    {WRITE_BOARD_CFG, "GROUP BYTE... | FIELD=VALUE...", {}, 0, 0, kNone, nullptr, run_write_cfg},
    {DEBUG_PRINT_EN, "0|1", {1}, 1, 1},
    {DEBUG_GET_PARA, "", {}, 0, 0, kNone, show_debug_para},
    {DEBUG_UPDATE, ""},
    {DEBUG_ENROLL_AFTER_DOWNLOAD, "ID [FINISH]", {2, 1}, 2, 1, PS_NO_ERROR, show_step, nullptr, kFirstIsId},
    {DEBUG_MATCH_AFTER_DOWNLOAD, "", {}, 0, 0, kNone, show_match_result},
    {DEBUG_RESET_TEMPLATE_STORAGE, ""},
    {DEBUG_READ_ALL_FLASH, "FILE [MAX_BYTES]", {}, 0, 0, kNone, nullptr, run_read_all_flash},
    {DEBUG_READ_BURN_CODE_TIME, "", {}, 0, 0, kNone, show_burn_time},
    {DEBUG_IS_FINGER_LEAVE, ""},
    {DEBUG_CHECK_DETECT_MODE, ""},
    {DEBUG_DOWNLOAD_DATA, "FILE NAME", {}, 0, 0, kNone, nullptr, run_download},
    {DEBUG_RECEIVE_DATA, ""},
    {DEBUG_STORE_DATA, "NAME", {}, 0, 0, kNone, nullptr, run_store_data},
    {DEBUG_TEST_BUTTON1, ""},
    {DEBUG_TEST_BUTTON2, ""},
    {DEBUG_TEST_BUTTON3, ""},
    {DEBUG_TEST_BUTTON4, ""},
    {DEBUG_UPDATE_PRE_MOVE1, ""},
    {DEBUG_UPDATE_PRE_MOVE2, ""},
};

// Raw frames: a whole frame as given, or a command payload framed with --address. Every frame
// that comes back within the time-out of the last one is shown.
int run_raw(Cli& c, const Args& a) {
  std::string text;
  // Joined without separators, so `ef 01` works as two arguments as well as one.
  for (const auto& part : a) text += part;
  auto bytes = from_hex(text);
  if (!bytes || bytes->empty()) {
    c.err << "usage: fpctl raw HEX (a whole frame starting ef01, or a command payload)\n";
    return kExitUsage;
  }
  // A leading ef 01 decides: such bytes go out as given, checksum included, and anything else
  // becomes the payload of a command frame.
  const bool whole = bytes->size() >= 2 && (*bytes)[0] == FRAME_START_HIGH && (*bytes)[1] == FRAME_START_LOW;
  if (whole ? !c.session.send_raw(*bytes) : !c.session.send(PID_COMMAND, *bytes)) return no_reply(c, 0);
  std::optional<std::pair<uint8_t, uint8_t>> last;  // command and status of the last reply
  bool any = false;
  milliseconds wait = c.session.options().timeout;
  while (auto f = c.session.receive(wait)) {
    any = true;
    char head[48];
    std::snprintf(head, sizeof head, "frame %s pid 0x%02x: ", hex32(f->address).c_str(), f->pid);
    c.out << head << to_hex(f->payload);
    if (f->pid == PID_ACK && f->payload.size() >= 2) {
      c.out << " (" << name_of(f->payload[0]) << " " << status_name(f->payload[1]) << ")";
      last = {f->payload[0], f->payload[1]};
    }
    c.out << "\n";
    wait = milliseconds(300);  // the rest of a multi-frame answer follows closely
  }
  if (!any) return no_reply(c, 0);
  // Frames came, but none was a reply with a status, so there is nothing to judge and the run
  // succeeds.
  if (!last) return kExitOk;
  // A command answered first with PS_RESPONSE ends with its last reply: that is its outcome.
  c.out << "status: " << status_text(last->second) << "\n";
  return last->second == PS_OK ? kExitOk : status_failure(c, last->first, last->second);
}

}  // namespace

std::optional<uint32_t> parse_number(const std::string& text, uint32_t max) {
  // strtoull would accept a leading minus sign and wrap the value, and would read an empty text as
  // 0, so both are refused beforehand.
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it, so an old value would look like a
  // failure.
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // A nonzero *end is trailing text, as in `12x`. MAX has 32 bits, so the cast below loses
  // nothing.
  if (errno != 0 || *end != '\0' || v > max) return std::nullopt;
  return static_cast<uint32_t>(v);
}

int run_command(Cli& c, const Args& args) {
  if (args.empty()) {
    print_command_help(c.err);
    return kExitUsage;
  }
  const Args rest(args.begin() + 1, args.end());
  // Handled before the name lookup and the password step, so a raw frame goes out without a
  // VFY_PWD in front.
  if (args[0] == "raw") return run_raw(c, rest);
  auto code = command_by_name(args[0]);
  if (!code) {
    c.err << "fpctl: unknown command " << args[0] << " (fpctl --help lists them)\n";
    return kExitUsage;
  }
  // Commands the lock has no handler for still go out, with their arguments as bytes.
  const uint8_t given = static_cast<uint8_t>(std::min<size_t>(rest.size(), 4));
  // The field count follows the arguments: two of them give two bytes behind the code. Above four
  // it stays at 4, and parse_fields rejects the surplus, which shows the usage.
  Spec plain{*code, "[BYTE...]", {1, 1, 1, 1}, given, given};
  const Spec* spec = &plain;
  for (const auto& s : kSpecs)
    if (s.code == *code) spec = &s;
  // The password gate lets only these two through before the password is verified.
  if (c.password && *code != VFY_PWD && *code != FACTORY_TEST_VFY) {
    std::vector<uint8_t> payload{VFY_PWD};
    put_be(payload, *c.password, 4);
    // A failed verification ends the run before the command goes out.
    if (auto e = check(c, VFY_PWD, c.session.request(payload))) return *e;
  }
  // A null runner, in the table or in the fallback above, means run_fields.
  return (spec->run ? spec->run : run_fields)(c, *spec, rest);
}

void print_command_help(std::ostream& out) {
  out << "commands (names as the protocol has them, in any case, '-' or '_' optional):\n";
  for (const auto& s : kSpecs) {
    out << "  " << name_of(s.code) << (*s.usage ? " " : "") << s.usage << "\n";
    // A code without a description gets its usage line alone.
    if (auto d = command_description(s.code); !d.empty()) out << "      " << d << "\n";
  }
  out << "  raw HEX\n      send a whole frame (starting ef01) as it is, or a command payload framed with --address;\n"
         "      shows every frame that comes back and the last status\n"
         "other codes of the protocol go out by name with their arguments as bytes.\n";
}

}  // namespace fpctl
