/*
 * Plays the chip's side of the boot protocol: a parsed request goes through dispatch, which checks
 * sizes, serves the commands open to an unauthenticated host, and lets memory, execution and
 * digest commands through only after authentication. The outcome is then packed into an answer
 * frame. Authentication takes a challenge, a response and a confirm; a chip without a key must
 * also be sent its key block before the confirm. Addressed commands join their two address bytes
 * to the window set earlier, while BL_HASH_START carries a whole address.
 */
#include "boot_chip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <openssl/evp.h>

#include "chip_boot.h"

namespace bootsim {

namespace {

// Eight characters are given; the other eight bytes are zero and pad the name field.
constexpr std::array<uint8_t, 16> kChipName{'V', 'X', 'M', '3', '3', '1', '0', 'S'};
constexpr uint32_t kRomVersion = 0x00010002u;
// The digest fills bytes 320 to 351 of the header block.
constexpr size_t kHeaderDigestOffset = 320;
// Start and length of four bytes each, highest byte first, then a mode byte: 4 + 4 + 1.
constexpr size_t kHashStartSize = 9;
constexpr size_t kDigestSize = 32;
constexpr size_t kConfigureAnswer = 2;
// A fetch of LEN 0 asks for the largest answer, 65536 bytes.
constexpr uint32_t kLargestFetch = 0x10000u;

// Lowest byte first: 0x00010002 goes out as 02 00 01 00.
void put_le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get_be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// OUT needs room for the whole digest, 32 bytes for both SHA-256 and SM3, because the size is
// compared only after it has been written.
bool digest(const EVP_MD* md, std::span<const uint8_t> bytes, uint8_t* out) {
  unsigned int n = 0;
  return EVP_Digest(bytes.data(), bytes.size(), out, &n, md, nullptr) == 1 && n == kDigestSize;
}

}  // namespace

// Unknown codes count as sending, so dispatch checks their payload against LEN before it answers
// that the command is unknown.
bool sends_payload(uint8_t code) {
  switch (code) {
    case BL_GET_INFO:
    case BL_GET_CHALLENGE:
    case BL_READ_KEY_BLOCK:
    case BL_SET_WINDOW:
    case BL_READ:
    case BL_HASH_READ: return false;
    default: return true;
  }
}

namespace {

// In ascending code order, which command_list prints as it stands. A new command needs an entry
// here, or command_name gives an empty text for it.
constexpr std::pair<uint8_t, const char*> kCommandNames[] = {
    {BL_SET_BAUD, "BL_SET_BAUD"},         {BL_GET_INFO, "BL_GET_INFO"},
    {BL_AUTH_CONFIRM, "BL_AUTH_CONFIRM"}, {BL_WRITE_KEY_BLOCK, "BL_WRITE_KEY_BLOCK"},
    {BL_SEND_RESPONSE, "BL_SEND_RESPONSE"}, {BL_KEY_FINISH, "BL_KEY_FINISH"},
    {BL_GET_CHALLENGE, "BL_GET_CHALLENGE"}, {BL_READ_KEY_BLOCK, "BL_READ_KEY_BLOCK"},
    {BL_SET_WINDOW, "BL_SET_WINDOW"},     {BL_READ, "BL_READ"},
    {BL_WRITE, "BL_WRITE"},               {BL_ERASE, "BL_ERASE"},
    {BL_PROGRAM, "BL_PROGRAM"},           {BL_WRITE_HEADER, "BL_WRITE_HEADER"},
    {BL_CONFIGURE, "BL_CONFIGURE"},       {BL_EXECUTE, "BL_EXECUTE"},
    {BL_HASH_START, "BL_HASH_START"},     {BL_HASH_READ, "BL_HASH_READ"},
};

}  // namespace

const char* command_name(uint8_t code) {
  for (const auto& [c, name] : kCommandNames)
    if (c == code) return name;
  return "";
}

std::string command_list(const char* indent) {
  std::string out;
  char line[48];
  // Three entries share a line: the indent goes before entries 0, 3, 6 and so on, and the padding
  // after the last name of a line is cut. An entry takes 23 characters, so LINE has room for an
  // indent of up to 24; snprintf would cut a longer one.
  for (size_t i = 0; i < std::size(kCommandNames); i++) {
    std::snprintf(line, sizeof line, "%s%02x %-20s", i % 3 == 0 ? indent : "", kCommandNames[i].first,
                  kCommandNames[i].second);
    out += line;
    if (i % 3 == 2 || i + 1 == std::size(kCommandNames)) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += "\n";
    }
  }
  return out;
}

uint32_t BootChip::boot_word() {
  uint32_t w = 0;
  // Copied rather than read through a cast pointer, since a byte buffer promises no alignment for
  // a 32-bit word.
  std::memcpy(&w, memory_.flash().data() + (CHIP_BOOT_CONFIG_WORD_ADDR - CHIP_FLASH_BASE), sizeof w);
  return w;  // the chip is little-endian, like the host
}

BootChip::BootChip(ChipMemory& memory, ChipOptions options) : memory_(memory), options_(options) {}

std::vector<uint8_t> BootChip::answer(const Request& request) {
  // A refusal is framed like a success but without data, so the host has to look at the status
  // byte before it reads LEN 0 as 65536.
  Outcome o = dispatch(request);
  // LEN is 16 bits wide; 65536 data bytes go out as LEN 0.
  uint16_t len = static_cast<uint16_t>(o.data.size());
  std::vector<uint8_t> frame(kAnswerHeader + o.data.size());
  frame[0] = kAnswerStart;
  frame[1] = o.status;
  frame[2] = static_cast<uint8_t>(len >> 8);
  frame[3] = static_cast<uint8_t>(len);
  std::copy(o.data.begin(), o.data.end(), frame.begin() + kAnswerHeader);
  return frame;
}

// The window, line speed, accepted header and last run report are kept.
void BootChip::end_session() {
  authenticated_ = false;
  challenge_.reset();
  challenge_confirmed_ = false;
  response_.reset();
  new_response_.reset();
  pending_block_.reset();
  digest_.reset();
}

BootChip::Outcome BootChip::dispatch(const Request& r) {
  // Every command but BL_PROGRAM must come with exactly the payload its LEN announces.
  bool sending = sends_payload(r.code);
  // A program frame may fall short by one to three bytes: under LEN 256, 253 bytes pass and 252
  // are refused.
  size_t got = r.payload.size();
  if (sending && got != r.len && !(r.code == BL_PROGRAM && got < r.len && r.len - got < 4))
    return {BL_STATUS_BAD_LENGTH, {}};
  if (!sending && got != 0) return {BL_STATUS_BAD_LENGTH, {}};

  // For a fetch command LEN is the answer size the host expects, so a wrong one is refused rather
  // than answered with another size.
  auto fixed = [&](size_t want) { return r.len == want; };
  // Commands in this switch run without the authentication gate below; write_key_block makes its
  // own check. Codes not listed go on to the gate.
  switch (r.code) {
    case BL_SET_BAUD: return set_baud(r);
    case BL_GET_INFO: return fixed(kInfoSize) ? get_info(r) : Outcome{BL_STATUS_BAD_LENGTH, {}};
    case BL_CONFIGURE: {
      // The answer is two bytes whatever was sent: a longer payload is cut and a shorter one
      // filled with zeros, so 07 is answered by 07 00.
      Data echo(r.payload.begin(), r.payload.begin() + std::min(got, kConfigureAnswer));
      echo.resize(kConfigureAnswer, 0);
      return ok(r, echo);
    }
    case BL_SET_WINDOW: {
      if (!fixed(4)) return {BL_STATUS_BAD_LENGTH, {}};
      // P1 and P2 form the upper address half: 20 and 01 (hex) give 0x20010000. Nothing is checked
      // here; a bad range is refused by the command that uses it.
      window_ = uint32_t(r.p1) << 24 | uint32_t(r.p2) << 16;
      Data base;
      put_le32(base, window_);
      return ok(r, base);
    }
    case BL_GET_CHALLENGE: return fixed(kKeyBytes) ? get_challenge(r) : Outcome{BL_STATUS_BAD_LENGTH, {}};
    case BL_SEND_RESPONSE: return fixed(kKeyBytes) ? send_response(r) : Outcome{BL_STATUS_BAD_LENGTH, {}};
    case BL_READ_KEY_BLOCK: {
      if (!fixed(kKeyBlockSize)) return {BL_STATUS_BAD_LENGTH, {}};
      auto block = memory_.key_block();
      return ok(r, Data(block.begin(), block.end()));
    }
    case BL_WRITE_KEY_BLOCK: return fixed(kKeyBlockSize) ? write_key_block(r) : Outcome{BL_STATUS_BAD_LENGTH, {}};
    case BL_AUTH_CONFIRM: return fixed(0) ? auth_confirm(r) : Outcome{BL_STATUS_BAD_LENGTH, {}};
    // Forgets the challenge and both responses but keeps authenticated_, so memory commands go on
    // working while replacing the key block takes a new challenge and confirm.
    case BL_KEY_FINISH:
      if (!fixed(0)) return {BL_STATUS_BAD_LENGTH, {}};
      challenge_.reset();
      challenge_confirmed_ = false;
      response_.reset();
      new_response_.reset();
      return ok(r);
    case BL_WRITE_HEADER: return fixed(kHeaderBlockSize) ? write_header(r) : Outcome{BL_STATUS_BAD_LENGTH, {}};
    default: break;
  }

  // Memory, digest and execution need an authenticated host.
  switch (r.code) {
    case BL_READ:
    case BL_WRITE:
    case BL_PROGRAM:
    case BL_ERASE:
    case BL_EXECUTE:
    case BL_HASH_START:
    case BL_HASH_READ:
      // Stands before the commands' own LEN and address checks, so an unauthenticated request that
      // passed the payload check is denied whatever address it names.
      if (!authenticated_) return {BL_STATUS_DENIED, {}};
      break;
    default: return {BL_STATUS_UNKNOWN_COMMAND, {}};
  }
  switch (r.code) {
    case BL_READ: return read_memory(r);
    case BL_WRITE:
    case BL_PROGRAM: return store_memory(r);
    case BL_ERASE: return fixed(0) ? erase(r) : Outcome{BL_STATUS_BAD_LENGTH, {}};
    case BL_EXECUTE: return fixed(0) ? execute(r) : Outcome{BL_STATUS_BAD_LENGTH, {}};
    case BL_HASH_START: return fixed(kHashStartSize) ? hash_start(r) : Outcome{BL_STATUS_BAD_LENGTH, {}};
    case BL_HASH_READ:
      if (!fixed(kDigestSize)) return {BL_STATUS_BAD_LENGTH, {}};
      // Present only after a successful hash_start; reading leaves it in place, so it can be
      // fetched again.
      if (!digest_) return {BL_STATUS_BAD_PARAMETER, {}};
      return ok(r, Data(digest_->begin(), digest_->end()));
    default: return {BL_STATUS_UNKNOWN_COMMAND, {}};
  }
}

BootChip::Outcome BootChip::set_baud(const Request& r) {
  if (r.len != 3) return {BL_STATUS_BAD_LENGTH, {}};
  // dispatch has matched the payload to LEN, so three bytes are there. Whole part 10 and fraction
  // 54 give 10 * 64 + 54 = 694.
  uint32_t divisor64 = uint32_t(r.payload[1]) * 64 + r.payload[2];
  if (divisor64 == 0) return {BL_STATUS_BAD_PARAMETER, {}};
  // speed = clock / (16 x divisor), the divisor counted in 64ths
  line_rate_ = static_cast<uint32_t>((uint64_t(kBaudClock) * 4 + divisor64 / 2) / divisor64);
  return ok(r);
}

BootChip::Outcome BootChip::get_info(const Request& r) {
  static_assert(kChipName.size() == chip_info::kNameBytes);
  // Fields are appended, not placed by offset, so the order of these lines is the layout; the
  // assertions below stop the build if the offsets change.
  Data info(kChipName.begin(), kChipName.end());
  put_le32(info, kRomVersion);
  put_le32(info, kFlashSize);
  put_le32(info, kRamSize);
  info.insert(info.end(), options_.unique_id.begin(), options_.unique_id.end());
  // The fields in the order and at the offsets the layout gives.
  static_assert(chip_info::kRomVersionAt == chip_info::kNameBytes && chip_info::kFlashSizeAt == 20 &&
                chip_info::kRamSizeAt == 24 && chip_info::kUniqueIdAt == 28);
  return ok(r, info);
}

BootChip::Outcome BootChip::get_challenge(const Request& r) {
  auto block = memory_.key_block();
  // With a key present its modulus limits the challenge, which must be a value a response can
  // produce. A new challenge voids the old responses and confirmation, but neither authenticated_
  // nor a pending key block.
  challenge_ = make_challenge(key_present(block) ? block.data() : nullptr);
  challenge_confirmed_ = false;
  response_.reset();
  new_response_.reset();
  if (!challenge_) return {BL_STATUS_NO_RANDOM, {}};
  return ok(r, Data(challenge_->begin(), challenge_->end()));
}

BootChip::Outcome BootChip::send_response(const Request& r) {
  // A further response to a challenge that has already authenticated the host proves the key
  // of a replacement block.
  (challenge_confirmed_ ? new_response_ : response_) = r.payload;
  return ok(r);
}

BootChip::Outcome BootChip::write_key_block(const Request& r) {
  auto block = memory_.key_block();
  if (!key_present(block)) {
    // A blank chip takes the block once a response checks out against the modulus in it.
    pending_block_ = r.payload;
    return ok(r);
  }
  // A keyed chip is rewritten only by an authenticated host that has also answered the
  // challenge with the key of the new block.
  if (!authenticated_ || !challenge_confirmed_ || !new_response_ ||
      !response_matches(std::span(r.payload).first(kKeyBytes), *challenge_, *new_response_))
    return {BL_STATUS_DENIED, {}};
  std::copy(r.payload.begin(), r.payload.end(), block.begin());
  // One proof serves one replacement; another block needs its own BL_SEND_RESPONSE.
  new_response_.reset();
  return ok(r);
}

BootChip::Outcome BootChip::auth_confirm(const Request& r) {
  auto block = memory_.key_block();
  bool blank = !key_present(block);
  // Stays empty on a blank chip that was sent no key block, which makes the confirm fail.
  std::span<const uint8_t> modulus;
  if (!blank) {
    modulus = std::span<const uint8_t>(block.data(), kKeyBytes);
  } else if (pending_block_) {
    modulus = std::span<const uint8_t>(pending_block_->data(), kKeyBytes);
  }
  // The order matters: the presence tests come first, so an unset challenge or response is not
  // dereferenced.
  bool passed = !modulus.empty() && challenge_ && response_ && response_matches(modulus, *challenge_, *response_);
  if (!passed) {
    // A failed confirm also ends an authentication won earlier, and a blank chip has to be sent
    // its key block again. The challenge and response stay.
    authenticated_ = false;
    challenge_confirmed_ = false;
    pending_block_.reset();
    return {BL_STATUS_DENIED, {}};
  }
  // Only now is the block stored: the response has shown that the host holds the private key
  // belonging to it.
  if (blank) std::copy(pending_block_->begin(), pending_block_->end(), block.begin());
  pending_block_.reset();
  authenticated_ = true;
  challenge_confirmed_ = true;
  return ok(r);
}

BootChip::Outcome BootChip::read_memory(const Request& r) {
  // Translated before locate, so that the whole 65536-byte range is checked and not an empty one.
  uint32_t n = r.len == 0 ? kLargestFetch : r.len;
  const uint8_t* src = memory_.locate(address(r), n);
  if (src == nullptr) return {BL_STATUS_BAD_ADDRESS, {}};
  return ok(r, Data(src, src + n));
}

BootChip::Outcome BootChip::store_memory(const Request& r) {
  // A short last program frame carries fewer bytes than its rounded-up LEN; the missing bytes
  // count as erased, which leaves their flash cells as they are.
  if (!memory_.store(address(r), r.payload)) return {BL_STATUS_BAD_ADDRESS, {}};
  return ok(r);
}

BootChip::Outcome BootChip::erase(const Request& r) {
  if (!memory_.erase_page(address(r))) return {BL_STATUS_BAD_ADDRESS, {}};
  return ok(r);
}

BootChip::Outcome BootChip::write_header(const Request& r) {
  std::array<uint8_t, kHeaderBlockSize> block{};
  std::copy(r.payload.begin(), r.payload.end(), block.begin());
  std::array<uint8_t, kDigestSize> carried{};
  // The digest is computed with its own field zeroed, so the carried value is taken out first and
  // put back after the match. On a mismatch header_ keeps the block accepted before.
  std::copy_n(block.begin() + kHeaderDigestOffset, kDigestSize, carried.begin());
  std::fill_n(block.begin() + kHeaderDigestOffset, kDigestSize, 0);
  std::array<uint8_t, kDigestSize> computed{};
  if (!digest(EVP_sha256(), block, computed.data()) || computed != carried) return {BL_STATUS_BAD_PARAMETER, {}};
  std::copy(carried.begin(), carried.end(), block.begin() + kHeaderDigestOffset);
  header_ = block;
  return ok(r);
}

BootChip::Outcome BootChip::execute(const Request& r) {
  // Kept for a failed run too, so last_run() can still tell how it ended.
  last_run_ = run_routine(memory_, controller_, address(r), options_.cpu);
  if (last_run_.outcome != RunOutcome::returned) return {BL_STATUS_RUN_FAILED, {}};
  return ok(r);
}

BootChip::Outcome BootChip::hash_start(const Request& r) {
  uint32_t start = get_be32(r.payload.data());
  uint32_t length = get_be32(r.payload.data() + 4);
  if (r.payload[8] != 0) return {BL_STATUS_BAD_PARAMETER, {}};
  // Dropped before the range is checked, so a refused range leaves no old digest to read. A wrong
  // mode byte returns earlier and leaves the old one in place.
  digest_.reset();
  const uint8_t* src = memory_.locate(start, length);
  if (src == nullptr) return {BL_STATUS_BAD_ADDRESS, {}};
  std::array<uint8_t, kDigestSize> d{};
  if (!digest(EVP_sm3(), {src, length}, d.data())) return {BL_STATUS_BAD_PARAMETER, {}};
  digest_ = d;
  return ok(r);
}

}  // namespace bootsim
