// The central side of the attribute protocol over a bearer that carries one ATT PDU per packet
// (locksim --ble-socket): MTU exchange, discovery of services, characteristics and descriptors,
// reads, writes and notifications. One request is outstanding at a time, as the protocol asks;
// notifications that arrive meanwhile are kept in arrival order.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace blectl {

using Bytes = std::vector<uint8_t>;

namespace att {
constexpr uint8_t kErrorRsp = 0x01, kMtuReq = 0x02, kMtuRsp = 0x03, kFindInfoReq = 0x04, kFindInfoRsp = 0x05,
                  kReadByTypeReq = 0x08, kReadByTypeRsp = 0x09, kReadReq = 0x0A, kReadRsp = 0x0B,
                  kReadByGroupReq = 0x10, kReadByGroupRsp = 0x11, kWriteReq = 0x12, kWriteRsp = 0x13,
                  kNotify = 0x1B, kWriteCmd = 0x52;
constexpr uint8_t kAttributeNotFound = 0x0A, kInsufficientEncryption = 0x0F;
// The protocol's names: "Insufficient Encryption", "Write Request"; a code without one is shown
// in hex ("error 0x80", "opcode 0x3f").
std::string error_name(uint8_t code);
std::string opcode_name(uint8_t opcode);
// "0x0f Insufficient Encryption", "0x12 Write Request".
std::string error_text(uint8_t code);
std::string opcode_text(uint8_t opcode);
}  // namespace att

// An Error Response: the request's opcode, the handle and the error code.
struct AttError {
  uint8_t opcode = 0;
  uint16_t handle = 0;
  uint8_t code = 0;
};

struct Uuid {
  Bytes le;  // 2 or 16 bytes, least significant first
  std::string text() const;  // 0x2a00, or 6e400001-b5a3-f393-e0a9-e50e24dcca9e
};

struct Descriptor {
  uint16_t handle = 0;
  Uuid uuid;
};
struct Characteristic {
  uint16_t decl = 0, value = 0;
  uint8_t properties = 0;
  Uuid uuid;
  std::vector<Descriptor> descriptors;  // those between its value and the next declaration
};
struct Service {
  uint16_t start = 0, end = 0;
  Uuid uuid;
  std::vector<Characteristic> characteristics;
};

class AttClient {
 public:
  AttClient() = default;
  ~AttClient();
  AttClient(const AttClient&) = delete;
  AttClient& operator=(const AttClient&) = delete;

  bool connect(const std::string& socket_path, std::string* error);
  void close();
  void set_timeout(double seconds) { timeout_ = seconds; }
  // The lock turned this central away at connect (another central holds the link).
  bool refused() const { return refused_; }

  // Each answers the response PDU, or nullopt with the error (an Error Response in *err, or a
  // transport failure with err->code 0 and *why set).
  std::optional<uint16_t> exchange_mtu(uint16_t mtu, AttError* err, std::string* why);
  std::optional<std::vector<Service>> discover(AttError* err, std::string* why);
  // Only what a command needs: the service of UUID (16 bytes, least significant first) and its
  // characteristics, without descriptors; nullopt when the lock has no such service.
  std::optional<Service> discover_service(const Bytes& uuid, AttError* err, std::string* why);
  std::optional<Bytes> read(uint16_t handle, AttError* err, std::string* why);
  bool write(uint16_t handle, const Bytes& value, AttError* err, std::string* why);
  bool write_command(uint16_t handle, const Bytes& value, std::string* why);
  // The bearer's control packets (locksim's --ble-socket): each answers the lock's control answer
  // as it came (F0/F1/F2 and what follows), nullopt without one.
  // Pairing anew: F0 STATUS, with the identity address and long-term key after a new bond.
  std::optional<Bytes> pair(std::string* why);
  // The link's addresses: F1, the lock's six bytes, this central's six.
  std::optional<Bytes> link(std::string* why);
  // Presenting the bond of IDENTITY: F2 and the challenge, or F0 STATUS.
  std::optional<Bytes> resume(const Bytes& identity, std::string* why);
  // The challenge's answer: F0 STATUS.
  std::optional<Bytes> prove(const Bytes& response, std::string* why);
  // Sends PDU as it is; the lock's answer (nullopt without one).
  std::optional<Bytes> raw(const Bytes& pdu, std::string* why);

  // The next notification's handle and value, waiting up to SECONDS.
  std::optional<std::pair<uint16_t, Bytes>> next_notification(double seconds);

 private:
  bool send(const Bytes& pdu, std::string* why);
  // The next PDU that is no notification; notifications are queued on the way. With
  // UNTIL_NOTIFICATION it also returns (an empty PDU) as soon as one has been queued.
  std::optional<Bytes> receive(double seconds, std::string* why, bool until_notification = false);
  std::optional<Bytes> request(const Bytes& pdu, uint8_t rsp, AttError* err, std::string* why);
  // Sends a control packet; the first control answer (F0 to F2) that follows.
  std::optional<Bytes> control(const Bytes& packet, std::string* why);
  // Sends REQ for [FIRST, END] (with TYPE when non-zero) from just after the handle the previous
  // response ended at, until Attribute Not Found; ON_RECORD gets each record and returns the
  // handle it covers. False on any other error.
  std::optional<std::vector<Service>> services(AttError* err, std::string* why);
  bool characteristics(Service& s, AttError* err, std::string* why);
  bool descriptors(Service& s, AttError* err, std::string* why);
  bool walk(uint8_t req, uint8_t rsp, uint16_t first, uint16_t end, uint16_t type, size_t min_len,
            const std::function<uint16_t(const uint8_t*, size_t)>& on_record, AttError* err, std::string* why);

  int fd_ = -1;
  double timeout_ = 3.0;
  bool refused_ = false;
  std::deque<std::pair<uint16_t, Bytes>> notifications_;
};

}  // namespace blectl
