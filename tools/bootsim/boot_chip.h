// The boot loader of the virtual VXM3310S: takes one request frame and gives the answer frame,
// keeping what the chip keeps between commands (window, authentication, digest, line speed).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "boot_status.h"
#include "chip_info_layout.h"
#include "chip_auth.h"
#include "chip_cpu.h"
#include "chip_memory.h"

namespace bootsim {

inline constexpr uint8_t kRequestStart = 0x53;  // "S"
inline constexpr uint8_t kAnswerStart = 0x73;   // "s"
inline constexpr size_t kRequestHeader = 6;
inline constexpr size_t kAnswerHeader = 4;

enum BootCommand : uint8_t {
  BL_SET_BAUD = 0x10,
  BL_GET_INFO = 0x14,
  BL_AUTH_CONFIRM = 0x15,
  BL_WRITE_KEY_BLOCK = 0x16,
  BL_SEND_RESPONSE = 0x17,
  BL_KEY_FINISH = 0x18,
  BL_GET_CHALLENGE = 0x19,
  BL_READ_KEY_BLOCK = 0x1A,
  BL_SET_WINDOW = 0x20,
  BL_READ = 0x30,
  BL_WRITE = 0x31,
  BL_ERASE = 0x43,
  BL_PROGRAM = 0x45,
  BL_WRITE_HEADER = 0x46,
  BL_CONFIGURE = 0x71,
  BL_EXECUTE = 0x81,
  BL_HASH_START = 0x82,
  BL_HASH_READ = 0x83,
};

// Chip information (BL_GET_INFO), laid out as chip_info_layout.h says: name "VXM3310S", boot ROM
// version, flash size and RAM size, unique id.
inline constexpr size_t kInfoSize = chip_info::kSize;
inline constexpr size_t kHeaderBlockSize = 512;
inline constexpr uint32_t kBaudClock = 20'000'000;  // divisor = clock / (16 x speed), in 64ths

// True for commands whose LEN counts payload bytes that follow; the others fetch LEN bytes.
bool sends_payload(uint8_t code);
// "BL_GET_INFO"; empty for a code the boot loader does not know.
const char* command_name(uint8_t code);
// Every command code with its name, in order: for help texts.
std::string command_list(const char* indent);

struct Request {
  uint8_t code = 0;
  uint8_t p1 = 0;
  uint8_t p2 = 0;
  uint16_t len = 0;
  std::vector<uint8_t> payload;  // what arrived; may fall short of len (see BL_PROGRAM)
};

struct ChipOptions {
  CpuOptions cpu;
  std::array<uint8_t, 8> unique_id{0x56, 0x58, 0x4D, 0x00, 0x31, 0x33, 0x31, 0x30};
};

class BootChip {
 public:
  explicit BootChip(ChipMemory& memory, ChipOptions options = {});

  // The complete answer frame to one request.
  std::vector<uint8_t> answer(const Request& request);

  // The port was closed: the authentication lapses, as does everything learnt towards it.
  void end_session();

  // Line speed set with BL_SET_BAUD, 0 while the chip follows the line it was started on.
  uint32_t line_rate() const { return line_rate_; }
  bool authenticated() const { return authenticated_; }
  uint32_t window() const { return window_; }
  const std::optional<std::array<uint8_t, kHeaderBlockSize>>& header() const { return header_; }
  const RunReport& last_run() const { return last_run_; }
  const FlashController& flash_controller() const { return controller_; }
  ChipMemory& memory() { return memory_; }
  // The boot-configuration word as it lies in flash; CHIP_BOOT_DISABLE_VALUE after DisBoot.
  uint32_t boot_word();

 private:
  using Data = std::vector<uint8_t>;
  struct Outcome {
    uint8_t status;  // the command code for success
    Data data;
  };
  Outcome dispatch(const Request& r);
  Outcome ok(const Request& r, Data data = {}) const { return {r.code, std::move(data)}; }
  uint32_t address(const Request& r) const { return window_ | uint32_t(r.p1) << 8 | r.p2; }

  Outcome set_baud(const Request& r);
  Outcome get_info(const Request& r);
  Outcome get_challenge(const Request& r);
  Outcome send_response(const Request& r);
  Outcome write_key_block(const Request& r);
  Outcome auth_confirm(const Request& r);
  Outcome read_memory(const Request& r);
  Outcome store_memory(const Request& r);
  Outcome erase(const Request& r);
  Outcome write_header(const Request& r);
  Outcome execute(const Request& r);
  Outcome hash_start(const Request& r);

  ChipMemory& memory_;
  ChipOptions options_;
  FlashController controller_;
  RunReport last_run_;
  uint32_t window_ = 0;
  uint32_t line_rate_ = 0;
  bool authenticated_ = false;
  std::optional<Challenge> challenge_;
  bool challenge_confirmed_ = false;  // the current challenge has authenticated the host
  std::optional<Data> response_;      // answer to the challenge before authentication
  std::optional<Data> new_response_;  // same challenge, new key: proves a replacement block
  std::optional<Data> pending_block_; // key block for a blank chip, kept once the response checks
  std::optional<std::array<uint8_t, 32>> digest_;
  std::optional<std::array<uint8_t, kHeaderBlockSize>> header_;
};

}  // namespace bootsim
