// The radio's random source across power-ups of one chip, seen through protocol A's connection
// tokens: every power-up draws anew (so a block recorded before a restart is worth nothing after
// it), and a run started on the same flash repeats.
#include <gtest/gtest.h>

#include <vector>

#include "board.h"
#include "host_wire.h"
#include "lock_fixture.h"
#include "phone_a.h"
#include "phone_secrets.h"
#include "standin_engine.h"

namespace {

using hostwire::Bytes;
constexpr uint16_t kToken = 0x0300, kUnlock = 0x2000;

// One power-up of a protocol A lock on FLASH (a whole flash image; empty: a new chip).
class PowerUp {
 public:
  explicit PowerUp(const std::vector<uint8_t>& flash) : board_([] {
      sim::BoardOptions o;
      o.firmware = LOCKFIRM_IMAGE;
      return o;
    }()) {
    phone::Secrets s;
    std::string err;
    EXPECT_TRUE(phone::read_secrets(LOCKFIRM_SECRETS, s, &err)) << err;
    key_ = s.key.value_or(phone::Key{});
    pwd_ = s.password.value_or(phone::Password{});
    if (flash.empty())
      sim::engine_flash_standin(board_);
    else
      board_.flash().write_raw(sim::SimFlash::kBase, flash.data(), static_cast<uint32_t>(flash.size()));
    EXPECT_TRUE(board_.power_on());
    board_.run_for(2.0);
    board_.ble_connect();
    board_.run_for(0.2);
  }

  // The token of this connection, as the lock's reply to the token request gives it.
  uint32_t token() {
    for (const auto& r : replies(block(kToken, {}, 0)))
      if (r.code == 0xFC00) return static_cast<uint32_t>(r.data[0]) << 24 | r.data[1] << 16 | r.data[2] << 8 | r.data[3];
    ADD_FAILURE() << "no token";
    return 0;
  }
  Bytes unlock_block(uint32_t token) { return block(kUnlock, Bytes(pwd_.begin(), pwd_.end()), token); }
  // Whether BLOCK, written to the receive characteristic, starts the latch motor.
  bool opens_with(const Bytes& block) {
    const size_t from = board_.trace().lines().size();
    replies(block);
    return !lock::since(board_, from, "motor unlock").empty();
  }
  std::vector<uint8_t> flash() {
    return std::vector<uint8_t>(board_.flash().data(), board_.flash().data() + sim::SimFlash::kSize);
  }
  sim::Board& board() { return board_; }

 private:
  Bytes block(uint16_t cmd, const Bytes& params, uint32_t token) {
    const auto b = phone::a::request(key_, cmd, params, token);
    return Bytes(b.begin(), b.end());
  }
  std::vector<phone::a::Reply> replies(const Bytes& block) {
    const size_t from = board_.trace().lines().size();
    board_.ble_write(block);
    board_.run_for(0.5);
    std::vector<phone::a::Reply> out;
    for (const auto& h : lock::since(board_, from, "ble-notify ([0-9a-f]+)"))
      out.push_back(phone::a::open(key_, hostwire::unhex(h).data()));
    return out;
  }

  sim::Board board_;
  phone::Key key_{};
  phone::Password pwd_{};
};

TEST(RadioRandom, EveryPowerUpOfAChipDrawsAnewAndARecordedBlockDiesWithIt) {
  std::vector<uint32_t> tokens;
  Bytes recorded;
  std::vector<uint8_t> flash;
  {
    PowerUp first({});
    tokens.push_back(first.token());
    recorded = first.unlock_block(tokens.back());
    EXPECT_TRUE(first.opens_with(recorded));
    flash = first.flash();
  }
  for (int i = 0; i < 2; i++) {
    // A new run of the simulator on the chip's flash is a power-up of the same chip.
    PowerUp next(flash);
    tokens.push_back(next.token());
    EXPECT_FALSE(next.opens_with(recorded)) << "a block recorded before the restart";
    EXPECT_TRUE(next.opens_with(next.unlock_block(tokens.back())));
    // A restart inside the run is one too.
    next.board().power_cycle();
    ASSERT_TRUE(next.board().power_on());
    next.board().run_for(2.0);
    next.board().ble_connect();
    next.board().run_for(0.2);
    tokens.push_back(next.token());
    flash = next.flash();
  }
  for (size_t i = 0; i < tokens.size(); i++)
    for (size_t k = i + 1; k < tokens.size(); k++) EXPECT_NE(tokens[i], tokens[k]) << "power-ups " << i << " and " << k;

  // The same chip started twice from the same flash draws the same: runs repeat.
  EXPECT_EQ(PowerUp(flash).token(), PowerUp(flash).token());
}

}  // namespace
