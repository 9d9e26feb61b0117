/*
 * Plays the phone's side by queuing events with the board's radio and stepping the board until the
 * radio calls back. The callbacks leave their results in members, which the waiting methods poll
 * against a deadline in board time. Reads, writes, MTU exchange and discovery all go through
 * request(), which handles one request at a time. An ATT error response counts as an answer there,
 * so callers must look at the opcode.
 */
#include "central.h"

#include <algorithm>
#include <cstdio>

#include "aes128.h"
#include "board.h"
#include "gatt_app.h"

namespace sim {

using namespace att;

namespace {

std::string h4(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", v);
  return b;
}

// Find information has no type field, so TYPE is ignored for it: 5 bytes, against 7 for the other
// requests.
Pdu range_request(uint8_t op, uint16_t start, uint16_t end, uint16_t type) {
  Pdu p{op};
  put16(p, start);
  put16(p, end);
  if (op != kFindInfoReq) put16(p, type);
  return p;
}

}  // namespace

Central::Central(Board& board, BleAddress address) : board_(board), address_(address) {}

// The kit's queue and its current peer hold this pointer; forget() drops both, so nothing calls
// back into a destroyed central.
Central::~Central() { board_.radio().forget(this); }

void Central::connect() {
  if (link_ != Link::Down) return;
  link_ = Link::Connecting;
  mtu_ = kDefaultMtu;
  board_.radio().connect(this, address_);
}

// The state stays as it is until the kit serves the event and calls link_down().
void Central::disconnect() {
  if (link_ == Link::Down) return;
  board_.radio().disconnect(this);
}

void Central::post(Pdu pdu) {
  // The connection must be queued ahead of the PDU, since the kit ignores PDUs from a central that
  // is not its peer.
  connect();
  board_.radio().send(this, std::move(pdu));
}

void Central::write_receive(const std::vector<uint8_t>& value) {
  connect();
  // A value longer than the MTU allows raises the MTU first, as a phone does. The kit takes the
  // exchange before the write, so the write need not wait for its answer.
  if (value.size() + 3 > mtu_ && mtu_ < kServerMtu) {
    Pdu m{kMtuReq};
    put16(m, kServerMtu);
    post(m);
    // Raising mtu_ now keeps a second long write from queuing another exchange. receive() later
    // sets the agreed value, capped by requested_mtu_.
    requested_mtu_ = mtu_ = kServerMtu;
  }
  Pdu p{kWriteCmd};
  put16(p, GATT_HD_RX);
  p.insert(p.end(), value.begin(), value.end());
  post(p);
}

void Central::run_a_little() {
  if (runner_)
    runner_(0.001);
  else
    board_.run_for(0.001);
}

bool Central::fail(const std::string& why) {
  error_ = why;
  return false;
}

// When another central holds the link the kit calls link_down(), which ends the wait before the
// deadline.
bool Central::wait_connected() {
  connect();
  const uint64_t until = board_.now_ns() + static_cast<uint64_t>(kAnswerWait * 1e9);
  while (link_ == Link::Connecting && board_.now_ns() < until) run_a_little();
  return link_ == Link::Up || fail("the lock did not take the connection");
}

// Takes the first queued answer that belongs to REQUEST and discards those ahead of it. A
// response's opcode is the request's plus one, and an error response names the request in its
// second byte: read request 0x0A is matched by 0x0B or by 01 0A.
bool Central::take_answer(uint8_t request, Pdu* answer) {
  while (!answers_.empty()) {
    Pdu p = std::move(answers_.front());
    answers_.pop_front();
    const bool error_for_it = p.size() >= 2 && p[0] == kErrorRsp && p[1] == request;
    if (error_for_it || (!p.empty() && p[0] == request + 1)) {
      *answer = std::move(p);
      return true;
    }
  }
  return false;
}

bool Central::request(const Pdu& pdu, Pdu* answer) {
  if (!wait_connected()) return false;
  // A late answer to an earlier request with the same opcode would otherwise be taken for this
  // one's.
  answers_.clear();
  board_.radio().send(this, pdu);
  const uint64_t until = board_.now_ns() + static_cast<uint64_t>(kAnswerWait * 1e9);
  while (link_ == Link::Up && board_.now_ns() < until) {
    if (take_answer(pdu[0], answer)) return true;
    run_a_little();
  }
  // The last slice may have brought the answer and also passed the deadline or dropped the link,
  // so the queue is checked once more.
  if (take_answer(pdu[0], answer)) return true;
  return fail(link_ == Link::Up ? "no answer from the lock" : "the link went down");
}

bool Central::exchange_mtu(uint16_t mtu) {
  Pdu p{kMtuReq}, answer;
  put16(p, mtu);
  // Set before sending, because receive() works out the new MTU from it as soon as the response
  // arrives.
  requested_mtu_ = mtu;
  if (!request(p, &answer)) return false;
  if (answer[0] != kMtuRsp || answer.size() != 3) return fail("MTU exchange refused");
  return true;
}

bool Central::discover_range(uint8_t op, uint32_t from, uint32_t to, uint16_t type,
                             const std::function<size_t(const Pdu&)>& item_size, const char* bad_list,
                             const std::function<uint16_t(const uint8_t* item, size_t size)>& take) {
  Pdu answer;
  // The counter is 32 bits wide so that an item at handle 0xFFFF moves it to 0x10000 and ends the
  // loop instead of wrapping to 0. FROM above TO sends no request and succeeds.
  for (uint32_t next = from; next <= to;) {
    if (!request(range_request(op, static_cast<uint16_t>(next), static_cast<uint16_t>(to), type), &answer))
      return false;
    if (answer[0] != op + 1) break;  // the response's opcode follows the request's
    const size_t item = item_size(answer);
    if (item == 0) return bad_list ? fail(bad_list) : true;
    // Items start after the opcode and the length or format byte: a 14-byte answer with 6-byte
    // items has them at 2 and 8.
    for (size_t i = 2; i + item <= answer.size(); i += item) next = take(&answer[i], item) + 1u;
  }
  return true;
}

bool Central::discover(GattDatabase* db) {
  *db = {};
  // Primary services over the whole range, then each service's characteristics, then each
  // characteristic's descriptors.
  auto length = [](size_t a, size_t b) {
    // The two lengths are the fixed fields plus a 2- or 16-byte UUID: 4 + 2 and 4 + 16 for
    // services, 5 + 2 and 5 + 16 for characteristics.
    return [a, b](const Pdu& answer) -> size_t {
      const size_t item = answer.size() >= 2 ? answer[1] : 0;
      return item == a || item == b ? item : 0;
    };
  };
  const bool services = discover_range(kReadByGroupReq, 1, 0xFFFF, kPrimaryService, length(6, 20), "bad service list",
                                       [&](const uint8_t* p, size_t n) {
                                         GattService s{le16(p), le16(p + 2), Pdu(p + 4, p + n)};
                                         board_.note("ble-service " + h4(s.start) + "-" + h4(s.end) + " " +
                                                     uuid_text(s.uuid.data(), s.uuid.size()));
                                         db->services.push_back(std::move(s));
                                         // Returning the end handle makes the next request start
                                         // after the whole service, not inside it.
                                         return db->services.back().end;
                                       });
  if (!services) return false;
  auto characteristic = [&](const uint8_t* p, size_t n) {
    GattCharacteristic c{le16(p), le16(p + 3), p[2], Pdu(p + 5, p + n)};
    board_.note("ble-char " + h4(c.declaration) + " value " + h4(c.value) + " props " + h4(c.properties).substr(2) +
                " " + uuid_text(c.uuid.data(), c.uuid.size()));
    db->characteristics.push_back(std::move(c));
    return db->characteristics.back().declaration;
  };
  // Find information answers 16-bit (format 1) or 128-bit UUIDs; an answer too short for either ends it.
  auto descriptor_length = [](const Pdu& answer) -> size_t {
    return answer.size() < 2 ? 0 : answer[1] == 1 ? 4 : 18;
  };
  auto descriptor = [&](const uint8_t* p, size_t n) {
    GattDescriptor d{le16(p), Pdu(p + 2, p + n)};
    board_.note("ble-desc " + h4(d.handle) + " " + uuid_text(d.uuid.data(), d.uuid.size()));
    db->descriptors.push_back(std::move(d));
    return db->descriptors.back().handle;
  };
  for (const auto& s : db->services) {
    // The list grows across services; this index limits the descriptor search to the
    // characteristics of the current one.
    const size_t first = db->characteristics.size();
    if (!discover_range(kReadByTypeReq, s.start, s.end, kCharacteristic, length(7, 21), "bad characteristic list",
                        characteristic))
      return false;
    // Descriptors: whatever lies between a value and the next declaration (or the service end).
    for (size_t k = first; k < db->characteristics.size(); k++) {
      // With a value at 0x0012 and the next declaration at 0x0015, the search covers 0x0013 to
      // 0x0014. A declaration right after the value leaves an empty range.
      const uint32_t last =
          k + 1 < db->characteristics.size() ? db->characteristics[k + 1].declaration - 1u : s.end;
      if (!discover_range(kFindInfoReq, db->characteristics[k].value + 1u, last, 0, descriptor_length, nullptr,
                          descriptor))
        return false;
    }
  }
  return true;
}

bool Central::read(uint16_t handle, Pdu* answer) {
  Pdu p{kReadReq};
  put16(p, handle);
  return request(p, answer);
}

bool Central::write(uint16_t handle, const std::vector<uint8_t>& value, Pdu* answer) {
  // Opcode and handle take 3 bytes. Unlike write_receive(), this waits for the exchange to finish
  // before sending the write.
  if (value.size() + 3 > mtu_ && mtu_ < kServerMtu && !exchange_mtu(kServerMtu)) return false;
  Pdu p{kWriteReq};
  put16(p, handle);
  p.insert(p.end(), value.begin(), value.end());
  return request(p, answer);
}

std::optional<PairResult> Central::pair() {
  if (!wait_connected()) return std::nullopt;
  if (bond_) {
    auto r = await_pairing([this] { board_.radio().resume(this, bond_->identity); });
    // Only a missing bond on the lock's side leads to pairing anew; a refusal or a timeout is
    // returned as it is.
    if (r != PairResult::NoBond) return r;
  }
  return await_pairing([this] { board_.radio().pair(this); });
}

std::optional<PairResult> Central::await_pairing(const std::function<void()>& ask) {
  // Cleared before asking, so that the result of an earlier attempt cannot end this wait.
  pair_result_.reset();
  ask();
  const uint64_t until = board_.now_ns() + static_cast<uint64_t>(kAnswerWait * 1e9);
  while (!pair_result_ && board_.now_ns() < until) run_a_little();
  if (!pair_result_) fail("no pairing answer from the lock");
  return pair_result_;
}

// The kit encrypted the same block with its copy of the key and compares the two, so the key
// itself is not sent.
void Central::challenge(const LinkKey& challenge) {
  LinkKey response{};
  if (bond_) AES128_ECB_encrypt(challenge.data(), bond_->ltk.data(), response.data());
  board_.radio().prove(this, response);
}

void Central::link_up() { link_ = Link::Up; }

void Central::receive(const Pdu& pdu) {
  if (pdu.empty()) return;
  if (pdu[0] == kNotify) {
    // Opcode and handle are dropped and only the value is kept. Notifications stay out of
    // answers_, where take_answer() could discard them.
    if (pdu.size() >= 3) notifications_.emplace_back(pdu.begin() + 3, pdu.end());
    return;
  }
  if (pdu[0] == kMtuRsp && pdu.size() == 3) {
    const uint16_t server = le16(&pdu[1]);
    // The smaller offer wins but never goes below the default: a server's 247 against a requested
    // 100 gives 100. The response is still queued below, for exchange_mtu() to find.
    mtu_ = std::max(kDefaultMtu, std::min(server, requested_mtu_));
  }
  answers_.push_back(pdu);
}

// Also called for a refused connection and a chip reset. The bond is kept, so a later pair() can
// resume with it.
void Central::link_down() {
  link_ = Link::Down;
  mtu_ = kDefaultMtu;
}

}  // namespace sim
