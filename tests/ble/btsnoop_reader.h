// Reads a btsnoop capture back: header, records, and the ATT PDUs and HCI events in it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace snoop {

using Bytes = std::vector<uint8_t>;

struct Record {
  uint32_t flags;      // bit 0: controller to host; bit 1: command or event
  uint64_t timestamp;  // microseconds since 0000-01-01
  Bytes packet;        // HCI UART framing: packet type byte first
};

struct Capture {
  uint32_t version = 0;
  uint32_t datalink = 0;
  std::vector<Record> records;
};

bool read(const std::string& path, Capture* out, std::string* error);

// The ATT PDU of an ACL record on L2CAP channel 4, empty for anything else.
Bytes att_pdu(const Record& r);
// The event code (and for LE meta events the subevent in the high byte) of an event record, or 0.
uint16_t event_code(const Record& r);

}  // namespace snoop
