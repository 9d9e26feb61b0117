// The simulated BLE radio kit: one peripheral link serving the firmware's GATT application
// through the attribute protocol, notifications on the transmit characteristic, advertising
// data, and link encryption with bonds kept in the board's flash: a central that pairs gets a
// long-term key, and a central that comes back is encrypted only when it proves it holds that
// key (it answers a fresh challenge with the key; the key itself never crosses the link again).
// Centrals reach it through Bearer; everything a central does is queued and happens at the next
// interrupt dispatch of the firmware, which is where the chip's kit calls the application too.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "att.h"
#include "bond_store.h"
#include "kit_bus.h"

namespace sim {

class Board;

// NoBond answers a central that presents a bond the lock does not hold.
enum class PairResult : uint8_t { Encrypted = 0, Refused = 1, NotConnected = 2, NoBond = 3 };

// The central end of the link. Called on the firmware's thread while the controller waits.
class Bearer {
 public:
  virtual ~Bearer() = default;
  virtual void link_up() {}
  virtual void receive(const att::Pdu& pdu) = 0;  // a PDU from the lock
  virtual void link_down() {}                     // disconnected, or the lock dropped the link
  virtual void pair_result(PairResult) {}
  // Pairing made a bond: the central keeps it to present when it comes back.
  virtual void bonded(const Bond&) {}
  // The central presented a bond: it proves the key with RadioKit::prove(AES-128 of CHALLENGE
  // under the long-term key).
  virtual void challenge(const LinkKey&) {}
};

// Sees everything on the link (the capture file).
class LinkTap {
 public:
  virtual ~LinkTap() = default;
  virtual void connected(const BleAddress& peer) = 0;
  virtual void disconnected(uint8_t reason) = 0;
  virtual void pdu(bool from_lock, const att::Pdu& pdu) = 0;
  virtual void encrypted() = 0;
};

class RadioKit {
 public:
  static constexpr uint32_t kBondPage = BondStore::kPage;  // the kit's own page: the last of the flash
  static constexpr uint8_t kReasonRemote = 0x13, kReasonTimeout = 0x08;

  explicit RadioKit(Board& board);

  // Central side (controller thread).
  void connect(Bearer* central, const BleAddress& address);
  void disconnect(Bearer* central);
  void send(Bearer* central, att::Pdu pdu);
  void pair(Bearer* central);  // pairs anew (the application decides) and bonds
  void resume(Bearer* central, const BleAddress& identity);  // encrypts with the bond of IDENTITY
  void prove(Bearer* central, const LinkKey& response);  // the answer to the bond's challenge
  void add_tap(LinkTap* tap) { taps_.push_back(tap); }
  void remove_tap(LinkTap* tap) { std::erase(taps_, tap); }
  // A central that goes away: its link ends without a word to anyone, its queued events go.
  void forget(Bearer* central);
  bool connected() const { return peer_ != nullptr; }
  bool encrypted() const { return encrypted_; }
  uint16_t mtu() const { return mtu_; }
  bool up() const { return app_ != nullptr; }
  const std::vector<uint8_t>& advert() const { return advert_; }
  const BleAddress& address() const { return address_; }
  const BleAddress& peer_address() const { return peer_address_; }
  // The kit's record as the flash holds it (an interrupted update finished first).
  const KitRecord& record();
  // The count of earlier power-ups that seeded the random source; counts this one.
  uint32_t next_power_up();

  // Board side.
  bool pending() const { return app_ && !inbox_.empty(); }
  void service();  // one queued central event, in the firmware's interrupt context
  // Tests that drive firmware modules on their own thread (no booted image) take the queued
  // events at once; without an application the kit answers no attribute requests.
  void drain() {
    while (!inbox_.empty()) service();
  }
  void chip_reset();  // the firmware is gone: the link drops and the kit forgets the application

  // The reply the application's entry points build for one request given as pdu_type, without
  // a link (tests of the application on its own).
  template <typename Call>
  att::Pdu reply_to(uint8_t pdu_type, Call call) {
    in_flight_ = pdu_type;
    reply_.clear();
    call();
    in_flight_ = 0;
    return std::move(reply_);
  }

  // Firmware side: the kit's entry points.
  void attach(const sim_radio_app* app);
  void rsp_primary_service(uint8_t pdu_type, uint16_t start, uint16_t end, const uint8_t* uuid, uint8_t len);
  void rsp_read(uint8_t pdu_type, uint8_t opcode, uint16_t handle, const uint8_t* value, uint8_t len);
  void rsp_not_found(uint8_t pdu_type, uint8_t opcode, uint16_t handle);
  void rsp_write(uint8_t pdu_type);
  void out_data(const uint8_t* data, uint8_t len);
  int notify(const uint8_t* data, uint16_t len);
  int set_adv_data(const uint8_t* data, uint8_t len);
  uint8_t set_name(const uint8_t* name, uint8_t len);
  void set_address(const uint8_t* addr6);
  void forget_bonds();

 private:
  enum class Kind { Connect, Disconnect, Pdu, Pair, Resume, Proof };
  struct Event {
    Kind kind;
    Bearer* central;
    att::Pdu pdu;
    BleAddress address;
  };
  struct Attribute {
    uint16_t handle;
    std::vector<uint8_t> uuid;  // 2 or 16 bytes, least significant first
  };
  struct Service {
    uint16_t start, end;
  };

  // The attribute server: one row per request opcode, its length rule beside its handler. A
  // request is `fixed` bytes long, then nothing, anything, or a 16- or 128-bit UUID.
  struct AttLength {
    enum class Tail : uint8_t { None, Any, Uuid };
    uint8_t fixed;
    Tail tail;
    bool fits(size_t n) const;
  };
  struct AttRequest {
    uint8_t opcode;
    AttLength length;
    void (RadioKit::*serve)(const att::Pdu& pdu);
  };
  static const AttRequest kAttRequests[];

  void post(Event e);
  void handle_pdu(const att::Pdu& pdu);
  void serve_request(const att::Pdu& pdu);
  void transmit(const att::Pdu& pdu);
  bool range_ok(const att::Pdu& pdu, uint16_t* start, uint16_t* end);
  bool secure_enough(uint16_t handle, bool write);
  void att_exchange_mtu(const att::Pdu& pdu);
  void att_find_information(const att::Pdu& pdu);
  void att_find_by_type_value(const att::Pdu& pdu);
  void att_read_by_type(const att::Pdu& pdu);
  void att_read(const att::Pdu& pdu);
  void att_read_blob(const att::Pdu& pdu);
  void att_read_by_group_type(const att::Pdu& pdu);
  void att_write(const att::Pdu& pdu);
  void att_prepare_write(const att::Pdu& pdu);
  void att_execute_write(const att::Pdu& pdu);
  std::vector<Attribute> attributes();
  void update_advert();
  void do_pair(Bearer* central);
  void do_resume(Bearer* central, const BleAddress& identity);
  void do_prove(Bearer* central, const att::Pdu& response);
  void link_encrypted(Bearer* central, const char* how);
  void store(const KitRecord& record);
  LinkKey random_key();
  void note(const std::string& event);

  Board& board_;
  std::deque<Event> inbox_;
  std::vector<LinkTap*> taps_;
  const sim_radio_app* app_ = nullptr;

  Bearer* peer_ = nullptr;
  BleAddress peer_address_{};
  uint16_t mtu_ = att::kDefaultMtu;
  bool encrypted_ = false;
  // The challenge a presented bond has to answer: its identity, and the expected answer.
  std::optional<Bond> challenged_;
  LinkKey expected_{};

  BondStore store_;
  std::optional<KitRecord> record_;  // loaded once per power-up

  // The request being answered and the answer the application built for it.
  uint8_t in_flight_ = 0;
  bool answered_ = false;
  att::Pdu reply_;
  bool collecting_ = false;  // the kit learning the service list for Find Information
  std::vector<Service> services_;
  bool services_known_ = false;

  BleAddress address_;
  std::vector<uint8_t> name_;
  std::vector<uint8_t> app_adv_;
  std::vector<uint8_t> advert_;
};

}  // namespace sim
