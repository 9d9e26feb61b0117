/*
 * Turns what happens on the simulated link into a capture stream on disk. open() writes the file
 * header and registers the writer as a tap on the board's radio. From then on each tap callback
 * builds one HCI packet and hands it to record(), events passing through event() first. The board
 * must outlive the writer, whose destructor unregisters the tap.
 */
#include "btsnoop.h"

#include <cerrno>
#include <cstring>

#include "board.h"

namespace sim {

namespace {

constexpr uint32_t kDatalinkHciUart = 1002;
// Microseconds from 0000-01-01 to 1970-01-01, the btsnoop time base.
constexpr uint64_t kEpochDelta = 0x00dcddb30f2f8000ull;
constexpr uint32_t kFlagReceived = 1, kFlagEvent = 2;
constexpr uint8_t kHciAcl = 0x02, kHciEvent = 0x04;
constexpr uint8_t kEvtDisconnectionComplete = 0x05, kEvtEncryptionChange = 0x08, kEvtLeMeta = 0x3E;
constexpr uint8_t kLeConnectionComplete = 0x01;
constexpr uint16_t kAttChannel = 0x0004;

// File and record headers are big-endian, HCI packets little-endian, so each has its own helper:
// 1002 goes out here as 00 00 03 EA.
void be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
void le16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

BtSnoopWriter::~BtSnoopWriter() {
  if (!file_) return;
  // A null file_ means open() never registered the tap. Unregistering comes before the close so
  // that no callback can write to a closed file.
  board_.radio().remove_tap(this);
  std::fclose(file_);
}

bool BtSnoopWriter::open(const std::string& path, std::string* error) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> header{'b', 't', 's', 'n', 'o', 'o', 'p', 0};
  be32(header, 1);
  be32(header, kDatalinkHciUart);
  std::fwrite(header.data(), 1, header.size(), file_);
  std::fflush(file_);
  board_.radio().add_tap(this);
  return true;
}

// Whole seconds come from clock_unix() and only the part below a second from now_ns():
// 2,500,000,000 ns adds 500000 us.
void BtSnoopWriter::record(const std::vector<uint8_t>& packet, uint32_t flags) {
  if (!file_) return;
  // Stamped with the board's clock, so a capture of a script repeats byte for byte.
  const uint64_t us =
      uint64_t{board_.clock_unix()} * 1000000u + board_.now_ns() / 1000u % 1000000u + kEpochDelta;
  std::vector<uint8_t> rec;
  // Original and included length are equal because packets are stored whole; the zero after the
  // flags is the count of dropped packets.
  be32(rec, static_cast<uint32_t>(packet.size()));
  be32(rec, static_cast<uint32_t>(packet.size()));
  be32(rec, flags);
  be32(rec, 0);
  be32(rec, static_cast<uint32_t>(us >> 32));
  be32(rec, static_cast<uint32_t>(us));
  rec.insert(rec.end(), packet.begin(), packet.end());
  std::fwrite(rec.data(), 1, rec.size(), file_);
  std::fflush(file_);
}

// The length field is one byte, so params may hold at most 255; connected() passes the longest
// here, 19.
void BtSnoopWriter::event(uint8_t code, const std::vector<uint8_t>& params) {
  std::vector<uint8_t> p{kHciEvent, code, static_cast<uint8_t>(params.size())};
  p.insert(p.end(), params.begin(), params.end());
  record(p, kFlagReceived | kFlagEvent);
}

void BtSnoopWriter::connected(const BleAddress& peer) {
  std::vector<uint8_t> p{kLeConnectionComplete, 0x00};
  le16(p, kConnectionHandle);
  p.push_back(0x01);  // the lock is the peripheral
  p.push_back(0x00);  // public peer address
  p.insert(p.end(), peer.begin(), peer.end());
  // Intervals count in 1.25 ms (24 makes 30 ms), the timeout in 10 ms (500 makes 5 s).
  le16(p, 0x0018);  // interval 30 ms
  le16(p, 0x0000);  // latency
  le16(p, 0x01F4);  // supervision timeout 5 s
  p.push_back(0x00);
  event(kEvtLeMeta, p);
}

void BtSnoopWriter::disconnected(uint8_t reason) {
  std::vector<uint8_t> p{0x00};
  le16(p, kConnectionHandle);
  p.push_back(reason);
  event(kEvtDisconnectionComplete, p);
}

void BtSnoopWriter::encrypted() {
  std::vector<uint8_t> p{0x00};
  le16(p, kConnectionHandle);
  p.push_back(0x01);
  event(kEvtEncryptionChange, p);
}

void BtSnoopWriter::pdu(bool from_lock, const att::Pdu& pdu) {
  // Host to controller: first non-flushable fragment; controller to host: first flushable.
  const uint16_t boundary = from_lock ? 0x0000 : 0x2000;
  std::vector<uint8_t> p{kHciAcl};
  le16(p, kConnectionHandle | boundary);
  // The ACL length includes the 4-byte L2CAP header, the next one does not: a 3-byte PDU gives 7,
  // then 3.
  le16(p, static_cast<uint16_t>(pdu.size() + 4));
  le16(p, static_cast<uint16_t>(pdu.size()));
  le16(p, kAttChannel);
  p.insert(p.end(), pdu.begin(), pdu.end());
  record(p, from_lock ? 0 : kFlagReceived);
}

}  // namespace sim
