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

Pdu range_request(uint8_t op, uint16_t start, uint16_t end, uint16_t type) {
  Pdu p{op};
  put16(p, start);
  put16(p, end);
  if (op != kFindInfoReq) put16(p, type);
  return p;
}

}  // namespace

Central::Central(Board& board, BleAddress address) : board_(board), address_(address) {}

Central::~Central() { board_.radio().forget(this); }

void Central::connect() {
  if (link_ != Link::Down) return;
  link_ = Link::Connecting;
  mtu_ = kDefaultMtu;
  board_.radio().connect(this, address_);
}

void Central::disconnect() {
  if (link_ == Link::Down) return;
  board_.radio().disconnect(this);
}

void Central::post(Pdu pdu) {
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

bool Central::wait_connected() {
  connect();
  const uint64_t until = board_.now_ns() + static_cast<uint64_t>(kAnswerWait * 1e9);
  while (link_ == Link::Connecting && board_.now_ns() < until) run_a_little();
  return link_ == Link::Up || fail("the lock did not take the connection");
}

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
  answers_.clear();
  board_.radio().send(this, pdu);
  const uint64_t until = board_.now_ns() + static_cast<uint64_t>(kAnswerWait * 1e9);
  while (link_ == Link::Up && board_.now_ns() < until) {
    if (take_answer(pdu[0], answer)) return true;
    run_a_little();
  }
  if (take_answer(pdu[0], answer)) return true;
  return fail(link_ == Link::Up ? "no answer from the lock" : "the link went down");
}

bool Central::exchange_mtu(uint16_t mtu) {
  Pdu p{kMtuReq}, answer;
  put16(p, mtu);
  requested_mtu_ = mtu;
  if (!request(p, &answer)) return false;
  if (answer[0] != kMtuRsp || answer.size() != 3) return fail("MTU exchange refused");
  return true;
}

bool Central::discover(GattDatabase* db) {
  *db = {};
  Pdu answer;
  // Primary services, one group type request after the other until the lock has no more.
  for (uint32_t next = 1; next <= 0xFFFF;) {
    if (!request(range_request(kReadByGroupReq, static_cast<uint16_t>(next), 0xFFFF, kPrimaryService),
                 &answer))
      return false;
    if (answer[0] != kReadByGroupRsp) break;
    const size_t item = answer.size() >= 2 ? answer[1] : 0;
    if (item != 6 && item != 20) return fail("bad service list");
    for (size_t i = 2; i + item <= answer.size(); i += item) {
      GattService s{le16(&answer[i]), le16(&answer[i + 2]),
                    Pdu(answer.begin() + i + 4, answer.begin() + i + item)};
      board_.note("ble-service " + h4(s.start) + "-" + h4(s.end) + " " +
                  uuid_text(s.uuid.data(), s.uuid.size()));
      next = s.end + 1u;
      db->services.push_back(std::move(s));
    }
  }
  for (const auto& s : db->services) {
    const size_t first = db->characteristics.size();
    for (uint32_t next = s.start; next <= s.end;) {
      if (!request(range_request(kReadByTypeReq, static_cast<uint16_t>(next), s.end, kCharacteristic),
                   &answer))
        return false;
      if (answer[0] != kReadByTypeRsp) break;
      const size_t item = answer.size() >= 2 ? answer[1] : 0;
      if (item != 7 && item != 21) return fail("bad characteristic list");
      for (size_t i = 2; i + item <= answer.size(); i += item) {
        GattCharacteristic c{le16(&answer[i]), le16(&answer[i + 3]), answer[i + 2],
                             Pdu(answer.begin() + i + 5, answer.begin() + i + item)};
        board_.note("ble-char " + h4(c.declaration) + " value " + h4(c.value) + " props " +
                    h4(c.properties).substr(2) + " " + uuid_text(c.uuid.data(), c.uuid.size()));
        next = c.declaration + 1u;
        db->characteristics.push_back(std::move(c));
      }
    }
    // Descriptors: whatever lies between a value and the next declaration (or the service end).
    for (size_t k = first; k < db->characteristics.size(); k++) {
      const uint32_t last =
          k + 1 < db->characteristics.size() ? db->characteristics[k + 1].declaration - 1u : s.end;
      for (uint32_t next = db->characteristics[k].value + 1u; next <= last;) {
        if (!request(range_request(kFindInfoReq, static_cast<uint16_t>(next), static_cast<uint16_t>(last), 0),
                     &answer))
          return false;
        if (answer[0] != kFindInfoRsp || answer.size() < 2) break;
        const size_t item = answer[1] == 1 ? 4 : 18;
        for (size_t i = 2; i + item <= answer.size(); i += item) {
          GattDescriptor d{le16(&answer[i]), Pdu(answer.begin() + i + 2, answer.begin() + i + item)};
          board_.note("ble-desc " + h4(d.handle) + " " + uuid_text(d.uuid.data(), d.uuid.size()));
          next = d.handle + 1u;
          db->descriptors.push_back(std::move(d));
        }
      }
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
    if (r != PairResult::NoBond) return r;
  }
  return await_pairing([this] { board_.radio().pair(this); });
}

std::optional<PairResult> Central::await_pairing(const std::function<void()>& ask) {
  pair_result_.reset();
  ask();
  const uint64_t until = board_.now_ns() + static_cast<uint64_t>(kAnswerWait * 1e9);
  while (!pair_result_ && board_.now_ns() < until) run_a_little();
  if (!pair_result_) fail("no pairing answer from the lock");
  return pair_result_;
}

void Central::challenge(const LinkKey& challenge) {
  LinkKey response{};
  if (bond_) AES128_ECB_encrypt(challenge.data(), bond_->ltk.data(), response.data());
  board_.radio().prove(this, response);
}

void Central::link_up() { link_ = Link::Up; }

void Central::receive(const Pdu& pdu) {
  if (pdu.empty()) return;
  if (pdu[0] == kNotify) {
    if (pdu.size() >= 3) notifications_.emplace_back(pdu.begin() + 3, pdu.end());
    return;
  }
  if (pdu[0] == kMtuRsp && pdu.size() == 3) {
    const uint16_t server = le16(&pdu[1]);
    mtu_ = std::max(kDefaultMtu, std::min(server, requested_mtu_));
  }
  answers_.push_back(pdu);
}

void Central::link_down() {
  link_ = Link::Down;
  mtu_ = kDefaultMtu;
}

}  // namespace sim
