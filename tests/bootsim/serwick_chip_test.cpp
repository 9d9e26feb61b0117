// The download library against the virtual chip: the library opens the chip's pty slave and
// runs its operations; the chip's memories and the requests it saw tell what happened.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "chip_boot.h"
#include "chip_port.h"
#include "serwick.h"
#include "test_key.h"

using namespace bootsim;
using bootsim_test::test_key;

namespace {

// One request as the port reported it; len is the length the header announced and payload the
// bytes that really came with it, which differ for padded frames and for reads.
struct Seen {
  uint8_t code;
  uint32_t address;  // window | P1 P2
  uint16_t len;
  size_t payload;
};

// Runs the virtual chip behind a pty on its own thread while the library works on the slave end
// from the test's thread. Tests act through table_ and then check two things: the memories
// directly, and the requests recorded in seen_. memory_ is declared before chip_ and port_, so it
// outlives both.
class SerwickOnChip : public ::testing::Test {
 protected:
  // The serving thread runs before the library opens the slave, so the library's first bytes
  // already find a chip. A failed ASSERT leaves the set-up half done, which is why TearDown tests
  // each resource before releasing it.
  void start(bool not_cp_tested = false) {
    ChipOptions options;
    options.cpu.not_cp_tested = not_cp_tested;
    chip_ = std::make_unique<BootChip>(memory_, options);
    master_ = open_chip_pty(&path_);
    ASSERT_GE(master_, 0);
    PortOptions port;
    port.on_request = [this](const Request& r) {
      std::lock_guard<std::mutex> lock(mutex_);
      // The window gives the upper 16 address bits and is updated before the record is made. P1 P2
      // of 08 01 set 0x08010000, and a later request with P1 P2 of 00 80 is recorded at
      // 0x08010080.
      if (r.code == BL_SET_WINDOW) window_ = uint32_t(r.p1) << 24 | uint32_t(r.p2) << 16;
      seen_.push_back({r.code, window_ | uint32_t(r.p1) << 8 | r.p2, r.len, r.payload.size()});
    };
    port_ = std::make_unique<ChipPort>(*chip_, master_, std::move(port));
    thread_ = std::thread([this] { port_->serve(); });
    ASSERT_EQ(UART_GetFunList(&table_), 0);
    UART_PORT_CONFIG config{path_.c_str(), 115200, 0, 1, 8, 0, {0, 0}};
    ASSERT_EQ(table_->UART_Open(&config, &handle_), 0u);
  }
  // The order matters: the library closes while the chip still answers, stop() lets serve() return
  // so that join() can finish, and the master is closed only when no thread uses it.
  void TearDown() override {
    if (handle_ != nullptr) table_->UART_Close(handle_);
    if (port_) port_->stop();
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
  }

  uint32_t authenticate(const bootsim_test::TestKey& k) {
    return table_->UART_Authenticate(handle_, k.private_exponent.data(), 256, k.modulus.data(), 256);
  }
  uint32_t authenticate() { return authenticate(test_key(0)); }
  // Puts the key block straight into chip memory, so the chip starts out keyed with no request in
  // the log.
  void give_key(int key) {
    auto block = test_key(key).key_block();
    std::copy(block.begin(), block.end(), memory_.key_block().begin());
  }
  // The transfer points into data and does not copy it, so the vector must outlive the transfer
  // and keep its size; a read fills it in place.
  static UART_TRANSFER transfer(uint32_t address, std::vector<uint8_t>& data) {
    UART_TRANSFER t{};
    t.address = address;
    t.data = data.data();
    t.length = static_cast<uint32_t>(data.size());
    return t;
  }
  // i * 7 alone repeats every 256 bytes; adding i >> 8 shifts each block by one, so data landing a
  // block off is noticed. With seed 1, byte 0 is 1 and byte 256 is 2.
  static std::vector<uint8_t> image(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
  }
  // A range that the chip's memory cannot locate counts as not held.
  bool chip_holds(uint32_t address, const std::vector<uint8_t>& data) {
    const uint8_t* p = memory_.locate(address, static_cast<uint32_t>(data.size()));
    return p != nullptr && std::memcmp(p, data.data(), data.size()) == 0;
  }
  // Returns copies in order of arrival and leaves the log as it is, so counts add up until
  // forget_seen().
  std::vector<Seen> take_seen(uint8_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Seen> out;
    for (const Seen& s : seen_)
      if (s.code == code) out.push_back(s);
    return out;
  }
  // window_ is kept: requests that follow without a new window command still need it for their
  // full address.
  void forget_seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
  }
  // The address must lie in the chip's memory, as the located pointer is used directly.
  uint32_t word_at(uint32_t address) {
    uint32_t v = 0;
    std::memcpy(&v, memory_.locate(address, 4), 4);
    return v;
  }

  ChipMemory memory_;
  std::unique_ptr<BootChip> chip_;
  std::string path_;
  int master_ = -1;
  std::unique_ptr<ChipPort> port_;
  std::thread thread_;
  const UART_FUN_LIST* table_ = nullptr;
  UART_HANDLE handle_ = nullptr;
  std::mutex mutex_;
  uint32_t window_ = 0;
  std::vector<Seen> seen_;
};

// The first authentication finds no key and writes one; the second finds the marker and must go
// straight on to the confirmation.
TEST_F(SerwickOnChip, BlankChipTakesTheKeyKeyedChipIsNotRewritten) {
  start();
  EXPECT_EQ(authenticate(test_key(0)), 0u);
  EXPECT_EQ(take_seen(BL_WRITE_KEY_BLOCK).size(), 1u);
  const auto& key = test_key(0);
  EXPECT_TRUE(std::equal(key.modulus.begin(), key.modulus.end(), memory_.key_block().begin()));
  EXPECT_TRUE(key_present(memory_.key_block()));
  forget_seen();
  EXPECT_EQ(authenticate(test_key(0)), 0u);
  EXPECT_TRUE(take_seen(BL_WRITE_KEY_BLOCK).empty());
  EXPECT_EQ(take_seen(BL_AUTH_CONFIRM).size(), 1u);

  uint8_t info[37];
  // Filled with a non-zero pattern so that the zero checked at index 36 must have been written by
  // the call.
  std::memset(info, 0xAA, sizeof info);
  EXPECT_EQ(table_->UART_GetChipInfo(handle_, info), 0u);
  EXPECT_EQ(std::memcmp(info, "VXM3310S", 8), 0);
  EXPECT_EQ(info[36], 0);
}

// The chip holds key 0 and the host signs with key 1. The refusal comes back as the device error
// base plus the chip's status, and the download that follows is refused in the same way.
TEST_F(SerwickOnChip, WrongKeyIsDeniedAndFlashStaysUntouched) {
  start();
  give_key(0);
  auto key_before = std::vector<uint8_t>(memory_.key_block().begin(), memory_.key_block().end());
  EXPECT_EQ(authenticate(test_key(1)), UART_ERR_DEVICE + BL_STATUS_DENIED);
  auto data = image(1024);
  UART_TRANSFER t = transfer(0x08004000u, data);
  EXPECT_EQ(table_->UART_Download(handle_, &t), UART_ERR_DEVICE + BL_STATUS_DENIED);
  for (uint8_t b : memory_.flash()) ASSERT_EQ(b, kErased);
  EXPECT_TRUE(std::equal(key_before.begin(), key_before.end(), memory_.key_block().begin()));
}

TEST_F(SerwickOnChip, RangesAreCutAtWindowBoundaries) {
  start();
  ASSERT_EQ(authenticate(), 0u);
  auto data = image(256);
  // 0x0800FF80 plus 256 ends at 0x08010080, so 128 bytes lie on each side of the 64 KB boundary
  // and each side takes one program frame.
  UART_TRANSFER t = transfer(0x0800FF80u, data);
  ASSERT_EQ(table_->UART_Download(handle_, &t), 0u);
  EXPECT_TRUE(chip_holds(0x0800FF80u, data));
  auto programs = take_seen(BL_PROGRAM);
  ASSERT_EQ(programs.size(), 2u);
  EXPECT_EQ(programs[0].address, 0x0800FF80u);
  EXPECT_EQ(programs[1].address, 0x08010000u);
  auto erases = take_seen(BL_ERASE);
  ASSERT_EQ(erases.size(), 2u);  // one page on each side of the boundary
  EXPECT_EQ(erases[1].address, 0x08010000u);
  EXPECT_EQ(table_->UART_Verify(handle_, &t), 0u);

  // A whole window from its base: one window command per phase, 512 program frames.
  forget_seen();
  auto big = image(0x10000, 9);
  UART_TRANSFER w = transfer(0x08020000u, big);
  ASSERT_EQ(table_->UART_Download(handle_, &w), 0u);
  EXPECT_TRUE(chip_holds(0x08020000u, big));
  EXPECT_EQ(take_seen(BL_SET_WINDOW).size(), 2u);
  EXPECT_EQ(take_seen(BL_PROGRAM).size(), 512u);
  // 0x10000 bytes over 128 erases makes 512 bytes a page, and over 512 frames 128 bytes a frame.
  EXPECT_EQ(take_seen(BL_ERASE).size(), 128u);
  EXPECT_EQ(table_->UART_Verify(handle_, &w), 0u);
  // Reading it back through the library gives the same bytes.
  std::vector<uint8_t> back(big.size());
  UART_TRANSFER r = transfer(0x08020000u, back);
  EXPECT_EQ(table_->UART_ReadMemory(handle_, &r), 0u);
  EXPECT_EQ(back, big);
}

TEST_F(SerwickOnChip, LastFrameLengthsAndErasePageCounts) {
  start();
  ASSERT_EQ(authenticate(), 0u);
  struct Case {
    uint32_t length;
    size_t pages;
    uint16_t last_len;
    size_t last_payload;
  };
  // Program frames announce a length rounded up to a multiple of four but carry only the real
  // bytes: 513 is 4 * 128 + 1, so the last frame announces 4 and carries 1; 133 leaves 5 and
  // announces 8. Exact multiples end in a full frame, with no empty one after it.
  const Case cases[] = {{512, 1, 128, 128}, {513, 2, 4, 1}, {133, 1, 8, 5}, {128, 1, 128, 128}};
  uint32_t address = 0x08030000u;
  for (const Case& c : cases) {
    forget_seen();
    auto data = image(c.length, static_cast<uint8_t>(c.length));
    UART_TRANSFER t = transfer(address, data);
    ASSERT_EQ(table_->UART_Download(handle_, &t), 0u) << c.length;
    EXPECT_TRUE(chip_holds(address, data)) << c.length;
    EXPECT_EQ(take_seen(BL_ERASE).size(), c.pages) << c.length;
    auto programs = take_seen(BL_PROGRAM);
    ASSERT_FALSE(programs.empty());
    EXPECT_EQ(programs.back().len, c.last_len) << c.length;
    EXPECT_EQ(programs.back().payload, c.last_payload) << c.length;
    // Moves on by 4 KB so that each case starts on a page of its own.
    address += 0x1000;
  }
  // Writes announce the remainder exactly.
  forget_seen();
  auto data = image(133, 3);
  UART_TRANSFER t = transfer(0x20001000u, data);
  ASSERT_EQ(table_->UART_WriteMemory(handle_, &t), 0u);
  EXPECT_TRUE(chip_holds(0x20001000u, data));
  auto writes = take_seen(BL_WRITE);
  ASSERT_EQ(writes.size(), 2u);
  // The same 133 bytes as a RAM write: 128 and then 5, with no rounding of the announced length.
  EXPECT_EQ(writes[1].len, 5u);
  EXPECT_EQ(writes[1].payload, 5u);
}

TEST_F(SerwickOnChip, VerifyCatchesOneChangedByte) {
  start();
  ASSERT_EQ(authenticate(), 0u);
  auto data = image(4096);
  UART_TRANSFER t = transfer(0x08008000u, data);
  ASSERT_EQ(table_->UART_Download(handle_, &t), 0u);
  ASSERT_EQ(table_->UART_Verify(handle_, &t), 0u);
  // Flips one bit of image byte 2049 behind the library's back; 0x8000 is the image's offset from
  // the start of flash.
  memory_.flash()[0x8000 + 2049] ^= 0x10;
  EXPECT_EQ(table_->UART_Verify(handle_, &t), 0xFFFFFFFFu);
}

TEST_F(SerwickOnChip, DisBootSwitchesTheChipOutOfBootMode) {
  start();
  ASSERT_EQ(authenticate(), 0u);
  // The rest of the boot-configuration page survives the rewrite.
  auto page = image(CHIP_BOOT_CONFIG_PAGE_SIZE, 0x30);
  // Fills the page with known bytes first, so that a rewrite which loses its neighbours shows up
  // in the loop below.
  memory_.store(CHIP_BOOT_CONFIG_PAGE, page);
  EXPECT_EQ(table_->UART_DisBoot(handle_), 0u);
  EXPECT_EQ(word_at(CHIP_BOOT_CONFIG_WORD_ADDR), CHIP_BOOT_DISABLE_VALUE);
  EXPECT_EQ(word_at(CHIP_BOOT_RESULT_ADDR), CHIP_BOOT_RESULT_OK);
  for (uint32_t i = 0; i < CHIP_BOOT_CONFIG_PAGE_SIZE; ++i) {
    // i counts bytes and the index counts words, so this skips the four bytes of the word that was
    // meant to change.
    if (i / 4 == CHIP_BOOT_CONFIG_WORD_INDEX) continue;
    ASSERT_EQ(memory_.flash()[CHIP_BOOT_CONFIG_PAGE - kFlashBase + i], page[i]) << i;
  }
  // The code the chip ran must have returned by itself and left the flash timing at its reset
  // value.
  EXPECT_EQ(chip_->last_run().outcome, RunOutcome::returned);
  EXPECT_EQ(chip_->flash_controller().timing, FlashController::kTimingReset);
}

// On such a chip the switch must fail visibly: the library returns its own error, the result word
// says failed, and the configuration word does not hold the disable value.
TEST_F(SerwickOnChip, DisBootOnChipWithoutCpTest) {
  start(true);
  ASSERT_EQ(authenticate(), 0u);
  EXPECT_EQ(table_->UART_DisBoot(handle_), UART_ERR_NOT_CP_TESTED);
  EXPECT_EQ(word_at(CHIP_BOOT_RESULT_ADDR), CHIP_BOOT_RESULT_FAILED);
  EXPECT_NE(word_at(CHIP_BOOT_CONFIG_WORD_ADDR), CHIP_BOOT_DISABLE_VALUE);
}

TEST_F(SerwickOnChip, DownloadKeyReplacesTheKey) {
  start();
  give_key(0);
  const auto& current = test_key(0);
  const auto& next = test_key(1);
  UART_KEY cur{256, current.modulus.data(), current.private_exponent.data()};
  UART_KEY nxt{256, next.modulus.data(), next.private_exponent.data()};
  UART_KEY_INFO info{0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
  UART_KEY_CALLBACKS callbacks{};
  EXPECT_EQ(table_->UART_DownloadKey(handle_, &cur, &nxt, &info, &callbacks), 0u);
  // Replacing the key takes two signed responses within the one call.
  EXPECT_EQ(take_seen(BL_SEND_RESPONSE).size(), 2u);
  EXPECT_TRUE(std::equal(next.modulus.begin(), next.modulus.end(), memory_.key_block().begin()));
  // 0x11 occurs only in the first info word, and its four bytes are alike, so this check does not
  // depend on byte order.
  EXPECT_EQ(memory_.key_block()[492], 0x11);
  table_->UART_Close(handle_);
  // Cleared so that TearDown does not close the old handle again if reopening fails.
  handle_ = nullptr;
  // A new session authenticates with the new key only.
  UART_PORT_CONFIG config{path_.c_str(), 115200, 0, 1, 8, 0, {0, 0}};
  ASSERT_EQ(table_->UART_Open(&config, &handle_), 0u);
  EXPECT_EQ(authenticate(test_key(0)), UART_ERR_DEVICE + BL_STATUS_DENIED);
  EXPECT_EQ(authenticate(test_key(1)), 0u);
}

}  // namespace
