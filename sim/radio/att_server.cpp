// The kit's attribute server: one handler per request opcode, each with its length rule beside
// it in one table, serving the GATT application's tables; the application's answers come back
// through the rsp_* entry points while a request is in flight.
#include "sim_kit.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "trace.h"

namespace sim {

using namespace att;

namespace {
// No pdu_type the kit hands out for a request: replies while the kit learns the services.
constexpr uint8_t kCollectPduType = 0x00;
}  // namespace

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

}  // namespace sim
