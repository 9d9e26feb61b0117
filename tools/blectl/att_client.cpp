/*
 * Acts as a GATT client towards a lock over a Unix packet socket, where one packet carries one
 * PDU. Calls build a PDU and pass it to request() or control(), which send it and then draw
 * packets from receive() until the matching answer arrives. receive() also sorts out what was not
 * asked for: notifications go to a queue that next_notification() empties, and a refusal or a lost
 * link closes the socket. Discovery repeats one request over a handle range through walk().
 * connect() has to succeed first; after a close, sends fail with "the link is down".
 */
#include "att_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace blectl {

namespace {

// The bearer's control packets: pair anew, the link's addresses, present a bond, prove its key.
constexpr uint8_t kControlPair = 0xF0, kControlLink = 0xF1, kControlResume = 0xF2, kControlProof = 0xF3,
                  kControlRefused = 0xF4, kRefusedBusy = 0x01;
constexpr uint16_t kPrimaryService = 0x2800, kCharacteristic = 0x2803;

// Low byte first, as ATT sends its 16-bit fields: 0x2803 is appended as 03 28.
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// The inverse of put16; the caller must already know that two bytes are there.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

using Clock = std::chrono::steady_clock;

}  // namespace

namespace att {
namespace {

constexpr std::pair<uint8_t, const char*> kErrors[] = {
    {0x01, "Invalid Handle"},
    {0x02, "Read Not Permitted"},
    {0x03, "Write Not Permitted"},
    {0x04, "Invalid PDU"},
    {0x05, "Insufficient Authentication"},
    {0x06, "Request Not Supported"},
    {0x07, "Invalid Offset"},
    {0x08, "Insufficient Authorization"},
    {0x09, "Prepare Queue Full"},
    {0x0A, "Attribute Not Found"},
    {0x0B, "Attribute Not Long"},
    {0x0C, "Insufficient Encryption Key Size"},
    {0x0D, "Invalid Attribute Value Length"},
    {0x0E, "Unlikely Error"},
    {0x0F, "Insufficient Encryption"},
    {0x10, "Unsupported Group Type"},
    {0x11, "Insufficient Resources"},
};

constexpr std::pair<uint8_t, const char*> kOpcodes[] = {
    {kErrorRsp, "Error Response"},
    {kMtuReq, "Exchange MTU Request"},
    {kMtuRsp, "Exchange MTU Response"},
    {kFindInfoReq, "Find Information Request"},
    {kFindInfoRsp, "Find Information Response"},
    {0x06, "Find By Type Value Request"},
    {0x07, "Find By Type Value Response"},
    {kReadByTypeReq, "Read By Type Request"},
    {kReadByTypeRsp, "Read By Type Response"},
    {kReadReq, "Read Request"},
    {kReadRsp, "Read Response"},
    {0x0C, "Read Blob Request"},
    {0x0D, "Read Blob Response"},
    {kReadByGroupReq, "Read By Group Type Request"},
    {kReadByGroupRsp, "Read By Group Type Response"},
    {kWriteReq, "Write Request"},
    {kWriteRsp, "Write Response"},
    {0x16, "Prepare Write Request"},
    {0x18, "Execute Write Request"},
    {kNotify, "Handle Value Notification"},
    {0x1D, "Handle Value Indication"},
    {kWriteCmd, "Write Command"},
};

// Looks the code up in a table and falls back to the unnamed word plus the number, so error code
// 0x80 becomes "error 0x80".
template <size_t N>
std::string named(const std::pair<uint8_t, const char*> (&table)[N], uint8_t code, const char* unnamed) {
  for (const auto& [c, name] : table)
    if (c == code) return name;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%s 0x%02x", unnamed, code);
  return buf;
}

// Puts the number in front of a name, as in "0x0a Attribute Not Found". The fallback text from
// named() already contains "0x" and is left alone, so the number does not appear twice.
std::string with_hex(uint8_t code, const std::string& name) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", code);
  return name.rfind("0x") == std::string::npos ? std::string(buf) + " " + name : name;
}

}  // namespace

std::string error_name(uint8_t code) { return named(kErrors, code, "error"); }
std::string opcode_name(uint8_t opcode) { return named(kOpcodes, opcode, "opcode"); }
std::string error_text(uint8_t code) { return with_hex(code, error_name(code)); }
std::string opcode_text(uint8_t opcode) { return with_hex(opcode, opcode_name(opcode)); }

}  // namespace att

// le holds the least significant byte first, so the long form is printed from the back. Dashes
// after bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping.
std::string Uuid::text() const {
  char buf[40];
  if (le.size() == 2) {
    std::snprintf(buf, sizeof buf, "0x%04x", le[0] | le[1] << 8);
    return buf;
  }
  std::string s;
  for (size_t i = 0; i < le.size(); i++) {
    std::snprintf(buf, sizeof buf, "%02x", le[le.size() - 1 - i]);
    s += buf;
    if (i == 3 || i == 5 || i == 7 || i == 9) s += '-';
  }
  return s;
}

AttClient::~AttClient() { close(); }

bool AttClient::connect(const std::string& path, std::string* error) {
  fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path exactly as long as sun_path is refused too, because the copy below includes the
  // terminating zero.
  if (path.size() >= sizeof addr.sun_path) {
    if (error) *error = path + ": path too long for a socket";
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // The message is built before close(), which could overwrite errno.
    if (error) *error = path + ": " + std::strerror(errno);
    close();
    return false;
  }
  return true;
}

// Resetting fd_ makes a second call do nothing, which matters because receive() may close the link
// before the destructor does.
void AttClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// A packet socket sends a PDU whole or not at all. MSG_NOSIGNAL turns a vanished peer into an
// error return instead of a SIGPIPE that would end the process.
bool AttClient::send(const Bytes& pdu, std::string* why) {
  if (fd_ < 0 || ::send(fd_, pdu.data(), pdu.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(pdu.size())) {
    if (why) *why = "the link is down";
    return false;
  }
  return true;
}

// Returns the next packet that is neither a notification nor a refusal. With until_notification
// set it returns an empty Bytes once a notification has been queued, so such a caller must not
// index the result; request() and control() do read its first byte.
std::optional<Bytes> AttClient::receive(double seconds, std::string* why, bool until_notification) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (;;) {
    // Recomputed from the fixed deadline on each pass, so interrupted polls and queued
    // notifications use up the waiting time instead of restarting it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left < 0) {
      if (why) *why = "no answer from the lock";
      return std::nullopt;
    }
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) continue;
    uint8_t buf[600];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // Zero means that the peer closed the link. Past this check the packet has at least one byte,
    // which is why pdu[0] can be read below.
    if (n <= 0) {
      if (why) *why = "the lock dropped the link";
      close();
      return std::nullopt;
    }
    Bytes pdu(buf, buf + n);
    if (pdu[0] == kControlRefused && pdu.size() == 2) {
      refused_ = true;
      if (why)
        *why = pdu[1] == kRefusedBusy ? "the lock refused this central: another central is connected"
                                      : "the lock refused this central";
      close();
      return std::nullopt;
    }
    // Opcode, handle, then the value: 1B 05 00 01 queues handle 0x0005 with the value 01. Three
    // bytes are a valid notification with an empty value.
    if (pdu[0] == att::kNotify && pdu.size() >= 3) {
      notifications_.emplace_back(get16(pdu.data() + 1), Bytes(pdu.begin() + 3, pdu.end()));
      if (until_notification) return Bytes{};
      continue;
    }
    return pdu;
  }
}

// Sends one request and waits for its response opcode. err is cleared first, so after a failure it
// is filled only if the lock itself answered with an error; timeouts and lost links show in why
// alone.
std::optional<Bytes> AttClient::request(const Bytes& pdu, uint8_t rsp, AttError* err, std::string* why) {
  if (err) *err = AttError{};
  if (!send(pdu, why)) return std::nullopt;
  for (;;) {
    auto in = receive(timeout_, why);
    if (!in) return std::nullopt;
    if ((*in)[0] == rsp) return in;
    // An error response names the request it answers, and one for a different request is skipped.
    // For example 01 0A 03 00 05 says that the read (0A) of handle 0x0003 failed with code 05.
    if ((*in)[0] == att::kErrorRsp && in->size() == 5 && (*in)[1] == pdu[0]) {
      if (err) *err = AttError{(*in)[1], get16(in->data() + 2), (*in)[4]};
      if (why) {
        char where[16];
        std::snprintf(where, sizeof where, "0x%04x", get16(in->data() + 2));
        *why = att::error_text((*in)[4]) + " (the lock's answer to " + att::opcode_text(pdu[0]) + " on handle " + where + ")";
      }
      return std::nullopt;
    }
    // Anything else answers nothing we asked: skip it.
  }
}

// Returns the number from the lock's reply as it came; it is not reduced to the smaller of the two
// sides' values.
std::optional<uint16_t> AttClient::exchange_mtu(uint16_t mtu, AttError* err, std::string* why) {
  Bytes pdu{att::kMtuReq};
  put16(pdu, mtu);
  auto r = request(pdu, att::kMtuRsp, err, why);
  if (!r || r->size() != 3) return std::nullopt;
  return get16(r->data() + 1);
}

// Repeats a range request from first to end and passes each record to on_record, which returns the
// last handle that record covers. The next request starts one past it: a service spanning 0x0001
// to 0x0005 moves the start to 0x0006. A type of 0 leaves the type field out. "Attribute Not
// Found" is the normal end and counts as success, though why may then hold its text.
bool AttClient::walk(uint8_t req, uint8_t rsp, uint16_t first, uint16_t end, uint16_t type, size_t min_len,
                     const std::function<uint16_t(const uint8_t*, size_t)>& on_record, AttError* err, std::string* why) {
  AttError e;
  // Wider than a handle on purpose: after a record ending at 0xFFFF the start becomes 0x10000 and
  // the loop ends, where 16 bits would wrap to 0.
  for (uint32_t start = first; start <= end;) {
    Bytes pdu{req};
    put16(pdu, static_cast<uint16_t>(start));
    put16(pdu, end);
    if (type) put16(pdu, type);
    auto r = request(pdu, rsp, &e, why);
    if (!r) {
      if (e.code == att::kAttributeNotFound) return true;  // the range is done
      if (err) *err = e;
      return false;
    }
    // Find Information gives a format byte (1: 16-bit, 2: 128-bit UUIDs), the others a length.
    const size_t len = r->size() < 2 ? 0 : req == att::kFindInfoReq ? ((*r)[1] == 2 ? 18 : 4) : (*r)[1];
    // A reply shorter than two bytes has len 0 and is caught by the first test, before the
    // subtraction could wrap or the remainder divide by zero. min_len also guarantees the bytes
    // that on_record reads at fixed offsets.
    if (len < min_len || (r->size() - 2) % len != 0) {
      if (why) {
        char text[48];
        std::snprintf(text, sizeof text, "malformed response to ");
        *why = text + att::opcode_text(req);
      }
      return false;
    }
    uint16_t last = 0;
    for (size_t at = 2; at + len <= r->size(); at += len) last = on_record(r->data() + at, len);
    // Also the way out when the reply held no records, since last is then still 0.
    if (last < start) return true;  // no progress: stop
    start = static_cast<uint32_t>(last) + 1;
  }
  return true;
}

namespace {
Uuid uuid_at(const uint8_t* p, size_t n) { return Uuid{Bytes(p, p + n)}; }
}  // namespace

// A record is start handle, end handle and UUID, so 6 bytes with a 16-bit UUID and 20 with a
// 128-bit one. Returning the end handle makes walk() jump over the service's contents.
std::optional<std::vector<Service>> AttClient::services(AttError* err, std::string* why) {
  std::vector<Service> list;
  if (!walk(att::kReadByGroupReq, att::kReadByGroupRsp, 1, 0xFFFF, kPrimaryService, 6,
            [&](const uint8_t* rec, size_t len) {
              list.push_back({get16(rec), get16(rec + 2), uuid_at(rec + 4, len - 4), {}});
              return get16(rec + 2);
            },
            err, why))
    return std::nullopt;
  return list;
}

// A record is the declaration's handle, a properties byte, the value's handle and the UUID, at
// least 7 bytes. The search goes on after the declaration. Results are appended to s, so a second
// call on the same service would list them twice.
bool AttClient::characteristics(Service& s, AttError* err, std::string* why) {
  return walk(att::kReadByTypeReq, att::kReadByTypeRsp, s.start, s.end, kCharacteristic, 7,
              [&](const uint8_t* rec, size_t len) {
                s.characteristics.push_back({get16(rec), get16(rec + 3), rec[2], uuid_at(rec + 5, len - 5), {}});
                return get16(rec);
              },
              err, why);
}

// What Find Information lists that is no declaration or value belongs to the characteristic
// before it.
bool AttClient::descriptors(Service& s, AttError* err, std::string* why) {
  // Needs s.characteristics filled beforehand, as both the filtering and the choice of owner rest
  // on it.
  return walk(att::kFindInfoReq, att::kFindInfoRsp, s.start, s.end, 0, 4,
              [&](const uint8_t* rec, size_t len) {
                const uint16_t h = get16(rec);
                Descriptor d{h, uuid_at(rec + 2, len - 2)};
                bool known = h == s.start;
                Characteristic* owner = nullptr;
                for (auto& c : s.characteristics) {
                  known = known || h == c.decl || h == c.value;
                  // The last characteristic whose value lies below h wins, which relies on the
                  // list being in ascending handle order. With values at 0x0003 and 0x0006, handle
                  // 0x0004 goes to the first and 0x0007 to the second.
                  if (c.value < h) owner = &c;
                }
                // Covers the 16-bit UUIDs 0x2800 to 0x28FF, so declarations are left out even when
                // their handles are not in the list.
                const bool declaration = d.uuid.le.size() == 2 && (get16(d.uuid.le.data()) & 0xFF00) == 0x2800;
                if (!known && !declaration && owner) owner->descriptors.push_back(std::move(d));
                return h;
              },
              err, why);
}

// For each service the characteristics are fetched before the descriptors, and one failure
// discards the whole result.
std::optional<std::vector<Service>> AttClient::discover(AttError* err, std::string* why) {
  auto list = services(err, why);
  if (!list) return std::nullopt;
  for (Service& s : *list)
    if (!characteristics(s, err, why) || !descriptors(s, err, why)) return std::nullopt;
  return list;
}

// Compares the raw bytes, least significant first, so a 16-bit UUID does not match its 128-bit
// form. Fetches characteristics for the first match but no descriptors.
std::optional<Service> AttClient::discover_service(const Bytes& uuid, AttError* err, std::string* why) {
  auto list = services(err, why);
  if (!list) return std::nullopt;
  for (Service& s : *list)
    if (s.uuid.le == uuid) {
      if (!characteristics(s, err, why)) return std::nullopt;
      return s;
    }
  if (why) *why = "the lock has no such service";
  return std::nullopt;
}

// Strips the opcode, so an empty attribute gives an empty Bytes and not nullopt.
std::optional<Bytes> AttClient::read(uint16_t handle, AttError* err, std::string* why) {
  Bytes pdu{att::kReadReq};
  put16(pdu, handle);
  auto r = request(pdu, att::kReadRsp, err, why);
  if (!r) return std::nullopt;
  return Bytes(r->begin() + 1, r->end());
}

bool AttClient::write(uint16_t handle, const Bytes& value, AttError* err, std::string* why) {
  Bytes pdu{att::kWriteReq};
  put16(pdu, handle);
  pdu.insert(pdu.end(), value.begin(), value.end());
  return request(pdu, att::kWriteRsp, err, why).has_value();
}

// Write commands get no response, so true means only that the packet was sent, not that the lock
// accepted the value.
bool AttClient::write_command(uint16_t handle, const Bytes& value, std::string* why) {
  Bytes pdu{att::kWriteCmd};
  put16(pdu, handle);
  pdu.insert(pdu.end(), value.begin(), value.end());
  return send(pdu, why);
}

// The counterpart of request() for the bearer's own packets: ATT packets arriving meanwhile are
// skipped.
std::optional<Bytes> AttClient::control(const Bytes& packet, std::string* why) {
  if (!send(packet, why)) return std::nullopt;
  for (;;) {
    auto in = receive(timeout_, why);
    if (!in) return std::nullopt;
    // Accepts 0xF0 to 0xF2 with at least one byte after the opcode. The proof opcode 0xF3 is
    // outside that range, so prove() too is answered by one of the other three.
    if ((*in)[0] >= kControlPair && (*in)[0] <= kControlResume && in->size() >= 2) return in;
  }
}

std::optional<Bytes> AttClient::pair(std::string* why) { return control({kControlPair}, why); }
std::optional<Bytes> AttClient::link(std::string* why) { return control({kControlLink}, why); }
std::optional<Bytes> AttClient::resume(const Bytes& identity, std::string* why) {
  Bytes p{kControlResume};
  p.insert(p.end(), identity.begin(), identity.end());
  return control(p, why);
}
std::optional<Bytes> AttClient::prove(const Bytes& response, std::string* why) {
  Bytes p{kControlProof};
  p.insert(p.end(), response.begin(), response.end());
  return control(p, why);
}

// Hands back the first packet that receive() lets through without matching it to the request, so
// an error response is returned as data.
std::optional<Bytes> AttClient::raw(const Bytes& pdu, std::string* why) {
  if (!send(pdu, why)) return std::nullopt;
  return receive(timeout_, why);
}

// Queued notifications come out oldest first, even after the link has closed. The socket is read
// only when the queue is empty, and with 0 seconds it is not read at all.
std::optional<std::pair<uint16_t, Bytes>> AttClient::next_notification(double seconds) {
  if (notifications_.empty() && fd_ >= 0) {
    std::string ignore;
    // A response here would answer no request of ours; it is dropped.
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // A dropped response leaves the queue empty, so the wait continues with the time that remains;
    // a timeout or a lost link ends it.
    while (notifications_.empty() && fd_ >= 0) {
      const double left = std::chrono::duration<double>(until - Clock::now()).count();
      if (left <= 0 || !receive(left, &ignore, true)) break;
    }
  }
  if (notifications_.empty()) return std::nullopt;
  auto n = std::move(notifications_.front());
  notifications_.pop_front();
  return n;
}

}  // namespace blectl
