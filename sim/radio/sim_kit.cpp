#include "sim_kit.h"

#include <algorithm>
#include <cstring>
#include <iterator>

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
// No pdu_type the kit hands out for a request: replies while the kit learns the services.
constexpr uint8_t kCollectPduType = 0x00;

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

// The attribute server: one handler per request opcode, each with its length rule beside it in
// one table; the application answers through the rsp_* entry points while a request is in flight.
bool RadioKit::AttLength::fits(size_t n) const {
  switch (tail) {
    case Tail::None: return n == fixed;
    case Tail::Any: return n >= fixed;
    case Tail::Uuid: return n == fixed + 2u || n == fixed + 16u;
  }
  return false;
}

// A request of the wrong length is answered "invalid PDU" before its handler runs. Prepare and
// execute write take any length: the application answers them or the handler says unsupported.
const RadioKit::AttRequest RadioKit::kAttRequests[] = {
    {kMtuReq, {3, AttLength::Tail::None}, &RadioKit::att_exchange_mtu},
    {kFindInfoReq, {5, AttLength::Tail::None}, &RadioKit::att_find_information},
    {kFindByTypeReq, {7, AttLength::Tail::Any}, &RadioKit::att_find_by_type_value},  // type, then the value
    {kReadByTypeReq, {5, AttLength::Tail::Uuid}, &RadioKit::att_read_by_type},
    {kReadReq, {3, AttLength::Tail::None}, &RadioKit::att_read},
    {kReadBlobReq, {5, AttLength::Tail::None}, &RadioKit::att_read_blob},
    {kReadByGroupReq, {5, AttLength::Tail::Uuid}, &RadioKit::att_read_by_group_type},
    {kWriteReq, {3, AttLength::Tail::Any}, &RadioKit::att_write},
    {kWriteCmd, {3, AttLength::Tail::Any}, &RadioKit::att_write},
    {kPrepareWriteReq, {1, AttLength::Tail::Any}, &RadioKit::att_prepare_write},
    {kExecuteWriteReq, {1, AttLength::Tail::Any}, &RadioKit::att_execute_write},
};

void RadioKit::handle_pdu(const Pdu& pdu) {
  note("ble-att-rx " + Trace::hex(pdu.data(), pdu.size()));
  for (auto* t : taps_) t->pdu(false, pdu);
  if (pdu.empty()) return;
  const uint8_t op = pdu[0];
  // Neither commands nor confirmations are requests: nothing answers them, not even an error.
  const bool unanswered = is_command(op) || op == kConfirm;
  in_flight_ = op;
  answered_ = false;
  reply_.clear();
  serve_request(pdu);
  if (unanswered) reply_.clear();
  if (!reply_.empty()) {
    transmit(reply_);
  } else if (!unanswered && !answered_) {
    transmit(error_rsp(op, 0, kUnlikelyError));  // the application left the request unanswered
  }
  in_flight_ = 0;
  reply_.clear();
}

// The answer goes to reply_ (handle_pdu drops it for commands and confirmations).
void RadioKit::serve_request(const Pdu& pdu) {
  const uint8_t op = pdu[0];
  if (pdu.size() > mtu_) {
    reply_ = error_rsp(op, 0, kInvalidPdu);
    return;
  }
  if (!app_ || app_->rd_rsp == nullptr) {
    reply_ = error_rsp(op, 0, kRequestNotSupported);  // no application: no attribute server
    return;
  }
  const auto row = std::find_if(std::begin(kAttRequests), std::end(kAttRequests),
                                [op](const AttRequest& r) { return r.opcode == op; });
  if (row == std::end(kAttRequests)) {
    reply_ = error_rsp(op, 0, kRequestNotSupported);  // unknown commands and confirmations: dropped
    return;
  }
  if (!row->length.fits(pdu.size())) {
    reply_ = error_rsp(op, 0, kInvalidPdu);
    return;
  }
  (this->*row->serve)(pdu);
}

bool RadioKit::range_ok(const Pdu& pdu, uint16_t* start, uint16_t* end) {
  *start = le16(&pdu[1]);
  *end = le16(&pdu[3]);
  if (*start != 0 && *start <= *end) return true;
  reply_ = error_rsp(pdu[0], *start, kInvalidHandle);
  return false;
}

bool RadioKit::secure_enough(uint16_t handle, bool write) {
  const uint8_t need = write ? ATT_SEC_ENC_WRITE : ATT_SEC_ENC_READ;
  if (encrypted_ || !app_->att_security || !(app_->att_security(handle) & need)) return true;
  reply_ = error_rsp(in_flight_, handle, kInsufficientEncryption);
  return false;
}

void RadioKit::att_exchange_mtu(const Pdu& pdu) {
  // The answer leaves at the MTU the link had; the new one holds from the next PDU on.
  const uint16_t client = le16(&pdu[1]);
  Pdu rsp{kMtuRsp};
  put16(rsp, kServerMtu);
  transmit(rsp);
  mtu_ = std::max(kDefaultMtu, std::min(client, kServerMtu));
  answered_ = true;
}

void RadioKit::att_find_information(const Pdu& pdu) {
  uint16_t start = 0, end = 0;
  if (!range_ok(pdu, &start, &end)) return;
  Pdu rsp{kFindInfoRsp, 0};
  size_t uuid_len = 0;
  for (const auto& a : attributes()) {
    if (a.handle < start || a.handle > end) continue;
    if (uuid_len == 0) {
      uuid_len = a.uuid.size();
      rsp[1] = uuid_len == 2 ? 1 : 2;
    }
    if (a.uuid.size() != uuid_len || rsp.size() + 2 + uuid_len > mtu_) break;
    put16(rsp, a.handle);
    rsp.insert(rsp.end(), a.uuid.begin(), a.uuid.end());
  }
  reply_ = uuid_len ? rsp : error_rsp(kFindInfoReq, start, kAttributeNotFound);
}

// Only primary services are found by value.
void RadioKit::att_find_by_type_value(const Pdu& pdu) {
  uint16_t start = 0, end = 0;
  if (!range_ok(pdu, &start, &end)) return;
  uint16_t s = 0, e = 0;
  const bool service = le16(&pdu[5]) == kPrimaryService && pdu.size() == 9 && app_->primary_service_handle;
  if (service && app_->primary_service_handle(start, end, le16(&pdu[7]), &s, &e)) {
    reply_ = {kFindByTypeRsp};
    put16(reply_, s);
    put16(reply_, e);
  } else {
    reply_ = error_rsp(kFindByTypeReq, start, kAttributeNotFound);
  }
}

void RadioKit::att_read_by_type(const Pdu& pdu) {
  uint16_t start = 0, end = 0;
  if (!range_ok(pdu, &start, &end)) return;
  const uint8_t* type = &pdu[5];
  const size_t type_len = pdu.size() - 5;
  uint16_t type16 = 0;
  const bool short_type = type_len == 2 ? (type16 = le16(type), true) : uuid16_of(type, &type16);
  if (short_type && type16 == kCharacteristic) {
    // Characteristic declarations: handle, properties, value handle, UUID; all of one length.
    Pdu rsp{kReadByTypeRsp, 0};
    for (uint8_t i = 0; i < app_->char_list_dim(); i++) {
      const BLE_CHAR& r = app_->char_list[i];
      if (r.type16 != kCharacteristic || r.handle_rec < start || r.handle_rec > end) continue;
      Pdu item;
      put16(item, r.handle_rec);
      item.insert(item.end(), r.characterInfo, r.characterInfo + 3);
      if (r.uuid128_idx == UUID16_FORMAT)
        item.insert(item.end(), r.characterInfo + 3, r.characterInfo + 5);
      else
        item.insert(item.end(), app_->uuid_list[r.uuid128_idx].uuid128,
                    app_->uuid_list[r.uuid128_idx].uuid128 + 16);
      if (rsp[1] == 0) rsp[1] = static_cast<uint8_t>(item.size());
      if (item.size() != rsp[1] || rsp.size() + item.size() > mtu_) break;
      rsp.insert(rsp.end(), item.begin(), item.end());
    }
    reply_ = rsp[1] ? rsp : error_rsp(kReadByTypeReq, start, kAttributeNotFound);
    return;
  }
  // Read by characteristic UUID: the first value or descriptor of that type, read through the
  // application.
  for (const auto& a : attributes()) {
    if (a.handle < start || a.handle > end || a.uuid.size() != type_len) continue;
    if (std::memcmp(a.uuid.data(), type, type_len) != 0) continue;
    if (secure_enough(a.handle, false)) app_->rd_rsp(kReadByTypeReq, a.handle, kReadByTypeReq);
    return;
  }
  reply_ = error_rsp(kReadByTypeReq, start, kAttributeNotFound);
}

void RadioKit::att_read(const Pdu& pdu) {
  const uint16_t handle = le16(&pdu[1]);
  if (secure_enough(handle, false)) app_->rd_rsp(kReadReq, handle, kReadReq);
}

void RadioKit::att_read_blob(const Pdu& pdu) {
  const uint16_t handle = le16(&pdu[1]);
  if (!secure_enough(handle, false)) return;
  app_->blob_rd_rsp(kReadBlobReq, handle, 0, le16(&pdu[3]));
  if (!answered_ && reply_.empty()) reply_ = error_rsp(kReadBlobReq, handle, kAttributeNotLong);
}

// Groups of primary or secondary services, by a 16-bit type or its 128-bit form.
void RadioKit::att_read_by_group_type(const Pdu& pdu) {
  uint16_t start = 0, end = 0;
  if (!range_ok(pdu, &start, &end)) return;
  uint16_t type = 0;
  if (pdu.size() == 7) type = le16(&pdu[5]);
  if ((pdu.size() == 7 || uuid16_of(&pdu[5], &type)) && (type == kPrimaryService || type == 0x2801))
    app_->rd_by_gr_type(kReadByGroupReq, kReadByGroupReq, start, end, type);
  else
    reply_ = error_rsp(kReadByGroupReq, start, kUnsupportedGroupType);
}

// Write request and write command alike; the application answers only the request.
void RadioKit::att_write(const Pdu& pdu) {
  const uint8_t op = pdu[0];
  const uint16_t handle = le16(&pdu[1]);
  if (!secure_enough(handle, true)) return;
  Pdu value(pdu.begin() + 3, pdu.end());
  app_->write_rsp(op, op, handle, value.data(), static_cast<uint8_t>(value.size()));
}

void RadioKit::att_prepare_write(const Pdu& pdu) {
  if (pdu.size() >= 5) {
    Pdu value(pdu.begin() + 5, pdu.end());
    app_->prepare_write(le16(&pdu[1]), value.data(), static_cast<uint16_t>(value.size()), le16(&pdu[3]));
  }
  if (!answered_) reply_ = error_rsp(kPrepareWriteReq, pdu.size() >= 3 ? le16(&pdu[1]) : 0, kRequestNotSupported);
}

void RadioKit::att_execute_write(const Pdu& pdu) {
  app_->execute_write();
  if (!answered_) reply_ = error_rsp(kExecuteWriteReq, pdu.size() >= 3 ? le16(&pdu[1]) : 0, kRequestNotSupported);
}

std::vector<RadioKit::Attribute> RadioKit::attributes() {
  if (!services_known_) {
    // The kit learns the service declarations through the application's group discovery.
    collecting_ = true;
    services_.clear();
    uint16_t next = 1;
    for (int i = 0; i < 64 && next != 0; i++) {
      const size_t before = services_.size();
      app_->rd_by_gr_type(kCollectPduType, kReadByGroupReq, next, 0xFFFF, kPrimaryService);
      if (services_.size() == before || services_.back().end < next) break;
      next = static_cast<uint16_t>(services_.back().end + 1);
    }
    collecting_ = false;
    services_known_ = true;
  }
  std::vector<Attribute> list;
  for (const auto& s : services_) list.push_back({s.start, {0x00, 0x28}});
  const BLE_CHAR* rows = app_->char_list;
  for (uint8_t i = 0; i < app_->char_list_dim(); i++) {
    const BLE_CHAR& r = rows[i];
    list.push_back({r.handle_rec, {static_cast<uint8_t>(r.type16), static_cast<uint8_t>(r.type16 >> 8)}});
    if (r.type16 != kCharacteristic) continue;
    Attribute value{le16(&r.characterInfo[1]), {}};
    if (r.uuid128_idx == UUID16_FORMAT)
      value.uuid.assign(&r.characterInfo[3], &r.characterInfo[5]);
    else
      value.uuid.assign(app_->uuid_list[r.uuid128_idx].uuid128, app_->uuid_list[r.uuid128_idx].uuid128 + 16);
    list.push_back(value);
  }
  std::sort(list.begin(), list.end(),
            [](const Attribute& a, const Attribute& b) { return a.handle < b.handle; });
  return list;
}

void RadioKit::rsp_primary_service(uint8_t pdu_type, uint16_t start, uint16_t end, const uint8_t* uuid,
                                   uint8_t len) {
  if (len != 2 && len != 16) return;
  if (collecting_ && pdu_type == kCollectPduType) {
    services_.push_back({start, end});
    return;
  }
  if (pdu_type != in_flight_ || in_flight_ != kReadByGroupReq) return;
  answered_ = true;
  if (reply_.empty() || reply_[0] != kReadByGroupRsp)
    reply_ = {kReadByGroupRsp, static_cast<uint8_t>(4 + len)};
  if (reply_[1] != 4 + len || reply_.size() + 4 + len > mtu_) return;
  put16(reply_, start);
  put16(reply_, end);
  reply_.insert(reply_.end(), uuid, uuid + len);
}

void RadioKit::rsp_read(uint8_t pdu_type, uint8_t opcode, uint16_t handle, const uint8_t* value,
                        uint8_t len) {
  if (pdu_type != in_flight_ || collecting_) return;
  answered_ = true;
  if (opcode == kReadByTypeReq) {
    const size_t n = std::min<size_t>(len, std::min<size_t>(mtu_ - 4, 253));
    reply_ = {kReadByTypeRsp, static_cast<uint8_t>(2 + n)};
    put16(reply_, handle);
    reply_.insert(reply_.end(), value, value + n);
  } else {
    // Read and read-blob responses carry what fits; longer values are cut, as the protocol says.
    const size_t n = std::min<size_t>(len, mtu_ - 1);
    reply_ = {static_cast<uint8_t>(opcode == kReadBlobReq ? kReadBlobRsp : kReadRsp)};
    reply_.insert(reply_.end(), value, value + n);
  }
}

void RadioKit::rsp_not_found(uint8_t pdu_type, uint8_t opcode, uint16_t handle) {
  if (collecting_ || pdu_type != in_flight_) return;
  answered_ = true;
  reply_ = error_rsp(opcode, handle, kAttributeNotFound);
}

void RadioKit::rsp_write(uint8_t pdu_type) {
  if (pdu_type != in_flight_) return;
  answered_ = true;
  if (pdu_type == kWriteReq) reply_ = {kWriteRsp};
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
