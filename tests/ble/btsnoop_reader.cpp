/*
 * Parses a btsnoop capture held wholly in memory and picks protocol data out of its records.
 * read() checks the file header, then walks the records; att_pdu() and event_code() then classify
 * one record's packet each. Both return an empty or zero result for a packet whose lengths
 * disagree, so callers can pass them every record.
 */
#include "btsnoop_reader.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace snoop {

namespace {
uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
}  // namespace

bool read(const std::string& path, Capture* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The literal's explicit NUL is the eighth signature byte. An unreadable path yields no bytes
  // and fails here too.
  if (file.size() < 16 || std::memcmp(file.data(), "btsnoop\0", 8) != 0)
    return *error = "not a btsnoop file", false;
  out->version = be32(&file[8]);
  out->datalink = be32(&file[12]);
  out->records.clear();
  for (size_t at = 16; at < file.size();) {
    if (file.size() - at < 24) return *error = "truncated record header", false;
    const uint32_t original = be32(&file[at]), included = be32(&file[at + 4]);
    // The header check above keeps this unsigned subtraction from wrapping.
    if (included > original || file.size() - at - 24 < included) return *error = "truncated record", false;
    // The four bytes at offset 12 are skipped.
    Record r{be32(&file[at + 8]), uint64_t{be32(&file[at + 16])} << 32 | be32(&file[at + 20]),
             Bytes(file.begin() + static_cast<long>(at) + 24,
                   file.begin() + static_cast<long>(at + 24 + included))};
    out->records.push_back(std::move(r));
    at += 24 + included;
  }
  return true;
}

Bytes att_pdu(const Record& r) {
  const Bytes& p = r.packet;
  // Nine bytes are the packet type, four of ACL header and four of L2CAP header.
  if (p.size() < 9 || p[0] != 0x02) return {};
  const uint16_t acl_len = le16(&p[3]), l2cap_len = le16(&p[5]), cid = le16(&p[7]);
  // Both lengths must match the packet exactly, so a PDU split over several ACL records gives
  // nothing.
  if (cid != 0x0004 || acl_len != p.size() - 5 || l2cap_len != p.size() - 9) return {};
  return Bytes(p.begin() + 9, p.end());
}

uint16_t event_code(const Record& r) {
  const Bytes& p = r.packet;
  if (p.size() < 3 || p[0] != 0x04 || p[2] != p.size() - 3) return 0;
  // The subevent lands in the high byte: event 0x3E with subevent 0x01 gives 0x013E.
  return p[1] == 0x3E && p.size() > 3 ? static_cast<uint16_t>(p[1] | p[3] << 8) : p[1];
}

}  // namespace snoop
