// A simulated central (the phone): connects to the lock's kit, discovers its GATT database,
// reads, writes, raises the MTU, pairs and keeps the bond pairing gave it, which it presents
// when it comes back. Queued operations return at once; the others run the
// board until the lock answers, as a phone's GATT client waits for its response.
#pragma once
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "att.h"
#include "sim_kit.h"

namespace sim {

class Board;

struct GattService {
  uint16_t start, end;
  std::vector<uint8_t> uuid;  // least significant byte first
};
struct GattCharacteristic {
  uint16_t declaration, value;
  uint8_t properties;
  std::vector<uint8_t> uuid;
};
struct GattDescriptor {
  uint16_t handle;
  std::vector<uint8_t> uuid;
};
struct GattDatabase {
  std::vector<GattService> services;
  std::vector<GattCharacteristic> characteristics;
  std::vector<GattDescriptor> descriptors;
};

class Central : public Bearer {
 public:
  using Runner = std::function<void(double seconds)>;
  static constexpr BleAddress kDefaultAddress{0x01, 0x00, 0x00, 0xEE, 0xFF, 0xC0};
  static constexpr double kAnswerWait = 5.0;  // virtual seconds a request waits for its answer

  explicit Central(Board& board, BleAddress address = kDefaultAddress);
  ~Central() override;
  Central(const Central&) = delete;
  Central& operator=(const Central&) = delete;
  void set_runner(Runner run) { runner_ = std::move(run); }

  // Queued for the lock's next interrupt dispatch; the board does not run.
  void connect();
  void disconnect();
  void post(att::Pdu pdu);                                // connects first when no link is up or coming
  void write_receive(const std::vector<uint8_t>& value);  // write command to the receive characteristic

  // These run the board until the answer arrives; false (with error()) when it does not.
  bool wait_connected();
  bool request(const att::Pdu& pdu, att::Pdu* answer);
  bool exchange_mtu(uint16_t mtu);
  bool discover(GattDatabase* db);  // notes each service, characteristic and descriptor found
  bool read(uint16_t handle, att::Pdu* answer);
  bool write(uint16_t handle, const std::vector<uint8_t>& value, att::Pdu* answer);
  // Encrypts the link: with the bond this central holds, else (or when the lock holds no such
  // bond) by pairing anew.
  std::optional<PairResult> pair();
  const BleAddress& address() const { return address_; }
  const std::optional<Bond>& bond() const { return bond_; }

  bool connected() const { return link_ == Link::Up; }
  uint16_t mtu() const { return mtu_; }
  const std::vector<att::Pdu>& notifications() const { return notifications_; }
  const std::string& error() const { return error_; }

  // Bearer
  void link_up() override;
  void receive(const att::Pdu& pdu) override;
  void link_down() override;
  void pair_result(PairResult result) override { pair_result_ = result; }
  void bonded(const Bond& bond) override { bond_ = bond; }
  void challenge(const LinkKey& challenge) override;

 private:
  enum class Link { Down, Connecting, Up };
  void run_a_little();
  bool fail(const std::string& why);
  bool take_answer(uint8_t request, att::Pdu* answer);
  std::optional<PairResult> await_pairing(const std::function<void()>& ask);
  // One discovery procedure over [FROM, TO]: request after request, each from the handle after
  // the last item found, until the lock answers with an error (nothing more there). ITEM_SIZE is
  // the length of an answer's items, 0 for a list that ends the procedure (with BAD_LIST as the
  // failure, or none); TAKE reads one item and returns its handle.
  bool discover_range(uint8_t op, uint32_t from, uint32_t to, uint16_t type,
                      const std::function<size_t(const att::Pdu&)>& item_size, const char* bad_list,
                      const std::function<uint16_t(const uint8_t* item, size_t size)>& take);

  Board& board_;
  BleAddress address_;
  Runner runner_;
  Link link_ = Link::Down;
  uint16_t mtu_ = att::kDefaultMtu;
  uint16_t requested_mtu_ = att::kServerMtu;
  std::deque<att::Pdu> answers_;
  std::vector<att::Pdu> notifications_;
  std::optional<PairResult> pair_result_;
  std::optional<Bond> bond_;
  std::string error_;
};

}  // namespace sim
