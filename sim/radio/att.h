// Attribute protocol PDUs as the Bluetooth Core Specification lays them out: opcodes, error
// codes and the few helpers the kit and the central share.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sim::att {

using Pdu = std::vector<uint8_t>;

enum Opcode : uint8_t {
  kErrorRsp = 0x01,
  kMtuReq = 0x02,
  kMtuRsp = 0x03,
  kFindInfoReq = 0x04,
  kFindInfoRsp = 0x05,
  kFindByTypeReq = 0x06,
  kFindByTypeRsp = 0x07,
  kReadByTypeReq = 0x08,
  kReadByTypeRsp = 0x09,
  kReadReq = 0x0A,
  kReadRsp = 0x0B,
  kReadBlobReq = 0x0C,
  kReadBlobRsp = 0x0D,
  kReadMultipleReq = 0x0E,
  kReadByGroupReq = 0x10,
  kReadByGroupRsp = 0x11,
  kWriteReq = 0x12,
  kWriteRsp = 0x13,
  kPrepareWriteReq = 0x16,
  kExecuteWriteReq = 0x18,
  kNotify = 0x1B,
  kIndicate = 0x1D,
  kConfirm = 0x1E,
  kWriteCmd = 0x52,
};

enum Error : uint8_t {
  kInvalidHandle = 0x01,
  kInvalidPdu = 0x04,
  kRequestNotSupported = 0x06,
  kAttributeNotFound = 0x0A,
  kAttributeNotLong = 0x0B,
  kUnlikelyError = 0x0E,
  kInsufficientEncryption = 0x0F,
  kUnsupportedGroupType = 0x10,
};

constexpr uint16_t kDefaultMtu = 23;
// The kit's receive MTU: values up to 244 bytes, so a written value's length fits one byte.
constexpr uint16_t kServerMtu = 247;

constexpr uint16_t kPrimaryService = 0x2800;
constexpr uint16_t kCharacteristic = 0x2803;

// Opcode bit 6: a command, which is never answered (not even with an error).
inline bool is_command(uint8_t opcode) { return (opcode & 0x40) != 0; }
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void put16(Pdu& p, uint16_t v) {
  p.push_back(static_cast<uint8_t>(v));
  p.push_back(static_cast<uint8_t>(v >> 8));
}
Pdu error_rsp(uint8_t request, uint16_t handle, uint8_t code);

// A 128-bit UUID in the Bluetooth base range shortened to its 16 bits; false for any other.
bool uuid16_of(const uint8_t* uuid128_le, uint16_t* out);
// "2a00" for a 16-bit UUID, "6e400001-b5a3-f393-e0a9-e50e24dcca9e" for a 128-bit one (both given
// least significant byte first, as on the air).
std::string uuid_text(const uint8_t* le, size_t length);

}  // namespace sim::att
