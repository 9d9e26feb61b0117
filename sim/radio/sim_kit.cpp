#include "sim_kit.h"

#include <algorithm>
#include <cstring>

#include "aes128.h"
#include "board.h"
#include "trace.h"

namespace sim {

using namespace att;

namespace {

constexpr uint8_t kAdvFlags[3] = {0x02, 0x01, 0x06};  // LE general discoverable, no BR/EDR
constexpr size_t kAdvMax = 31;
constexpr uint8_t kNameMax = DEVICE_BLE_NAME_LENGTH;
constexpr uint8_t kEventRx = 1;  // the platform's receive event

// The radio advertises while an application is attached and no central holds the link.
void report_radio(Board& board, bool up, bool linked) {
  if (auto* p = board.power()) p->radio(!up ? RadioState::Off : linked ? RadioState::Connected : RadioState::Advertising);
}

}  // namespace

RadioKit::RadioKit(Board& board)
    : board_(board), store_(board.flash()), address_{0x01, 0x10, 0x53, 0x0C, 0x4C, 0xC0} {}

void RadioKit::note(const std::string& event) { board_.note(event); }

void RadioKit::post(Event e) {
  inbox_.push_back(std::move(e));
  board_.wake();  // radio events wake the board
}

void RadioKit::connect(Bearer* central, const BleAddress& address) {
  post({Kind::Connect, central, {}, address});
}
void RadioKit::disconnect(Bearer* central) { post({Kind::Disconnect, central, {}, {}}); }
void RadioKit::send(Bearer* central, Pdu pdu) { post({Kind::Pdu, central, std::move(pdu), {}}); }
void RadioKit::pair(Bearer* central) { post({Kind::Pair, central, {}, {}}); }
void RadioKit::resume(Bearer* central, const BleAddress& identity) { post({Kind::Resume, central, {}, identity}); }
void RadioKit::prove(Bearer* central, const LinkKey& response) {
  post({Kind::Proof, central, Pdu(response.begin(), response.end()), {}});
}

void RadioKit::forget(Bearer* central) {
  std::erase_if(inbox_, [central](const Event& e) { return e.central == central; });
  if (peer_ != central) return;
  peer_ = nullptr;
  encrypted_ = false;
  challenged_.reset();
  report_radio(board_, app_, false);
}

void RadioKit::service() {
  Event e = std::move(inbox_.front());
  inbox_.pop_front();
  switch (e.kind) {
    case Kind::Connect:
      if (peer_) {  // one link at a time: a second central is not taken
        e.central->link_down();
        return;
      }
      peer_ = e.central;
      peer_address_ = e.address;
      mtu_ = kDefaultMtu;
      encrypted_ = false;
      challenged_.reset();
      note("ble-connect");
      for (auto* t : taps_) t->connected(peer_address_);
      peer_->link_up();
      report_radio(board_, app_, true);
      if (app_ && app_->connect_status) app_->connect_status(1);
      break;
    case Kind::Disconnect:
      if (peer_ != e.central) return;
      note("ble-disconnect");
      for (auto* t : taps_) t->disconnected(kReasonRemote);
      peer_ = nullptr;
      encrypted_ = false;
      challenged_.reset();
      e.central->link_down();
      report_radio(board_, app_, false);
      if (app_ && app_->connect_status) app_->connect_status(0);
      break;
    case Kind::Pdu:
      if (peer_ == e.central) handle_pdu(e.pdu);
      break;
    case Kind::Pair: do_pair(e.central); break;
    case Kind::Resume: do_resume(e.central, e.address); break;
    case Kind::Proof: do_prove(e.central, e.pdu); break;
  }
}

void RadioKit::chip_reset() {
  if (peer_) {
    // The link is lost with the chip; the central sees its supervision timeout.
    note("ble-disconnect");
    for (auto* t : taps_) t->disconnected(kReasonTimeout);
    Bearer* lost = peer_;
    peer_ = nullptr;
    lost->link_down();
  }
  encrypted_ = false;
  challenged_.reset();
  record_.reset();  // the chip reads its flash afresh
  app_ = nullptr;
  report_radio(board_, false, false);
  services_known_ = false;
  services_.clear();
  name_.clear();
  app_adv_.clear();
  // Centrals still waiting to connect keep waiting for the next boot; their other requests died
  // with the link.
  std::deque<Event> keep;
  for (auto& e : inbox_)
    if (e.kind == Kind::Connect)
      keep.push_back(std::move(e));
    else if (e.kind == Kind::Pair || e.kind == Kind::Resume || e.kind == Kind::Proof)
      e.central->pair_result(PairResult::NotConnected);
  inbox_ = std::move(keep);
}

void RadioKit::attach(const sim_radio_app* app) {
  app_ = app;
  (void)record();  // the kit's start-up finishes a bond update a power cut interrupted
  uint8_t len = 0;
  const uint8_t* name = app->device_info ? app->device_info(&len) : nullptr;
  name_.assign(name, name + (name ? len : 0));
  update_advert();
  report_radio(board_, true, peer_);
  if (!inbox_.empty()) board_.wake();
}

void RadioKit::transmit(const Pdu& pdu) {
  note("ble-att-tx " + Trace::hex(pdu.data(), pdu.size()));
  for (auto* t : taps_) t->pdu(true, pdu);
  peer_->receive(pdu);
}

void RadioKit::out_data(const uint8_t* data, uint8_t len) {
  if (app_ && app_->deliver) app_->deliver(kEventRx, data, len);
}

int RadioKit::notify(const uint8_t* data, uint16_t len) {
  if (!peer_) return -1;
  const uint16_t handle = app_ && app_->notify_handle ? *app_->notify_handle : GATT_HD_TX;
  const size_t n = std::min<size_t>(len, mtu_ - 3);
  Pdu p{kNotify};
  put16(p, handle);
  p.insert(p.end(), data, data + n);
  transmit(p);
  note("ble-notify " + Trace::hex(data, n));
  return 0;
}

int RadioKit::set_adv_data(const uint8_t* data, uint8_t len) {
  if (len > kAdvMax) return -1;
  app_adv_.assign(data, data + len);
  update_advert();
  return 0;
}

uint8_t RadioKit::set_name(const uint8_t* name, uint8_t len) {
  if (len == 0 || len > kNameMax) return 1;
  name_.assign(name, name + len);
  update_advert();
  return 0;
}

void RadioKit::set_address(const uint8_t* addr6) { std::memcpy(address_.data(), addr6, 6); }

void RadioKit::update_advert() {
  // The application's advertising structures (or the flags alone), then the name: complete
  // when it fits in the 31 bytes, shortened when it does not.
  std::vector<uint8_t> adv = app_adv_.empty() ? std::vector<uint8_t>(kAdvFlags, kAdvFlags + 3) : app_adv_;
  if (!name_.empty() && adv.size() + 2 < kAdvMax) {
    const size_t room = kAdvMax - adv.size() - 2;
    const size_t n = std::min(room, name_.size());
    adv.push_back(static_cast<uint8_t>(n + 1));
    adv.push_back(n == name_.size() ? 0x09 : 0x08);
    adv.insert(adv.end(), name_.begin(), name_.begin() + static_cast<long>(n));
  }
  if (adv == advert_ && !advert_.empty()) return;
  advert_ = adv;
  note("ble-adv " + Trace::hex(advert_.data(), advert_.size()));
}

void RadioKit::do_pair(Bearer* central) {
  if (peer_ != central || !peer_) {
    central->pair_result(PairResult::NotConnected);
    return;
  }
  if (encrypted_ || !app_) {
    central->pair_result(encrypted_ ? PairResult::Encrypted : PairResult::Refused);
    return;
  }
  if (app_->pairing_allowed && !app_->pairing_allowed()) {
    note("ble-pair refused");
    central->pair_result(PairResult::Refused);
    return;
  }
  // A new bond for this central replaces any it had; when the list is full the oldest goes.
  KitRecord r = record();
  std::erase_if(r.bonds, [&](const Bond& b) { return b.identity == peer_address_; });
  if (r.bonds.size() >= BondStore::kMaxBonds) r.bonds.erase(r.bonds.begin());
  const Bond bond{peer_address_, random_key()};
  r.bonds.push_back(bond);
  store(r);
  central->bonded(bond);
  link_encrypted(central, "ble-pair bonded");
}

void RadioKit::do_resume(Bearer* central, const BleAddress& identity) {
  if (peer_ != central || !peer_) {
    central->pair_result(PairResult::NotConnected);
    return;
  }
  if (encrypted_) {
    central->pair_result(PairResult::Encrypted);
    return;
  }
  const auto& bonds = record().bonds;
  const auto it = std::find_if(bonds.begin(), bonds.end(), [&](const Bond& b) { return b.identity == identity; });
  if (it == bonds.end()) {
    note("ble-pair no bond");
    central->pair_result(PairResult::NoBond);
    return;
  }
  // A fresh challenge each time: an answer recorded once is worth nothing later.
  const LinkKey challenge = random_key();
  challenged_ = *it;
  AES128_ECB_encrypt(challenge.data(), it->ltk.data(), expected_.data());
  central->challenge(challenge);
}

void RadioKit::do_prove(Bearer* central, const Pdu& response) {
  if (peer_ != central || !peer_) {
    central->pair_result(PairResult::NotConnected);
    return;
  }
  if (!challenged_ || response.size() != expected_.size()) {
    central->pair_result(encrypted_ ? PairResult::Encrypted : PairResult::Refused);
    return;
  }
  uint8_t diff = 0;
  for (size_t i = 0; i < expected_.size(); i++) diff |= static_cast<uint8_t>(expected_[i] ^ response[i]);
  challenged_.reset();
  if (diff != 0) {
    note("ble-pair bond key wrong");
    central->pair_result(PairResult::Refused);
    return;
  }
  link_encrypted(central, "ble-pair encrypted with bond");
}

void RadioKit::link_encrypted(Bearer* central, const char* how) {
  encrypted_ = true;
  note(how);
  for (auto* t : taps_) t->encrypted();
  if (app_ && app_->connect_status) app_->connect_status(3);
  central->pair_result(PairResult::Encrypted);
}

LinkKey RadioKit::random_key() {
  LinkKey k;
  for (auto& b : k) b = static_cast<uint8_t>(board_.radio_hookup().random32());
  return k;
}

const KitRecord& RadioKit::record() {
  if (!record_) record_ = store_.load();
  return *record_;
}

void RadioKit::store(const KitRecord& r) {
  // What the flash holds is what the kit goes by: a failed write leaves the old record.
  record_.reset();
  if (!store_.store(r)) return;
  record_ = r;
}

uint32_t RadioKit::next_power_up() {
  KitRecord r = record();
  const uint32_t earlier = r.power_ups;
  r.power_ups++;
  store(r);
  return earlier;
}

// The power-up count stays: it is the chip's, not the owner's.
void RadioKit::forget_bonds() {
  KitRecord r = record();
  if (r.bonds.empty()) return;
  r.bonds.clear();
  store(r);
}

}  // namespace sim
