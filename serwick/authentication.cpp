// Authentication to the boot loader and replacement of the chip's key.
#include "authentication.h"

#include <cstdlib>
#include <cstring>

#include "bootloader.h"
#include "default_key.h"
#include "operations.h"
#include "rsa_keys.h"

namespace serwick {

namespace {

// Download-key texts, GBK: "下载KEY..." and "下载KEY完成".
constexpr const char* MESSAGE_KEY = "\xCF\xC2\xD4\xD8KEY...";
constexpr const char* MESSAGE_KEY_DONE = "\xCF\xC2\xD4\xD8KEY\xCD\xEA\xB3\xC9";

// Stores the low byte first, whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Looks only at the four marker bytes, 500 to 503, so the block has to be read in full before the
// call; the modulus itself is not examined.
bool holds_key(const uint8_t* block) {
  return std::memcmp(block + KEY_MARKER_OFFSET, KEY_MARKER, sizeof KEY_MARKER) == 0;
}

// The modulus that signing uses for (n, length): the caller's, or the default pair's when the
// caller passes none, so that the chip is given the key it was answered with.
bool modulus_in_use(const uint8_t* n, size_t length, uint8_t* out, size_t& out_length) {
  // Copies without a bound of its own: out needs room for length bytes, which both entry points
  // cap at 256 before they get here. A null pointer or a zero length is enough to select the
  // default pair.
  if (n != nullptr && length != 0) {
    std::memcpy(out, n, length);
    out_length = length;
    return true;
  }
  // The default pair is read as a whole, but only its modulus is wanted here, so the private half
  // is wiped whether or not the read succeeded.
  uint8_t d[DEFAULT_KEY_SIZE];
  const bool ok = default_key_read(out, d);
  wipe_secret(d, sizeof d);
  out_length = DEFAULT_KEY_SIZE;
  return ok;
}

// Wraps the caller's callbacks so that the steps can report without null checks; a null struct or
// a null member turns the report into nothing.
struct key_progress {
  const UART_KEY_CALLBACKS* callbacks;

  void progress(int32_t percent) const {
    if (callbacks != nullptr && callbacks->on_progress != nullptr) callbacks->on_progress(callbacks->user, percent);
  }
  // Texts need both callbacks, while percentages need on_progress alone.
  bool messages() const {
    return callbacks != nullptr && callbacks->on_message != nullptr && callbacks->on_progress != nullptr;
  }
  void message(const char* text) const {
    if (messages()) callbacks->on_message(callbacks->user, text);
  }
};

// Signs the challenge and sends the answer with BL_SEND_RESPONSE; signed_percent (when not
// negative) is reported between the two.
uint32_t answer_challenge(UART_HANDLE handle, const uint8_t* d, size_t d_length, const uint8_t* n, size_t n_length,
                          const uint8_t* challenge, const key_progress& report, int32_t signed_percent) {
  uint8_t* response = nullptr;
  size_t response_length = 0;
  const int signed_ok = sign_challenge(crypto_active(), d, d_length, n, n_length, challenge, CHALLENGE_SIZE,
                                       &response, &response_length);
  // On failure sign_challenge has freed its buffer and left response null, so nothing is owned
  // here. Its -1 turns into 0xFFFFFFFF for the caller.
  if (signed_ok != 0) return static_cast<uint32_t>(signed_ok);
  if (signed_percent >= 0) report.progress(signed_percent);
  const uint32_t status = send_command(handle, BL_SEND_RESPONSE, response, response_length);
  std::free(response);
  return status;
}

// The new key's fields over a block: modulus from 0, the info words, the marker.
bool fill_key_block(uint8_t* block, const UART_KEY& key, const UART_KEY_INFO& info) {
  // A caller's modulus, at most 256 bytes, ends well before the info words at 492. Bytes that no
  // field covers keep what the block held before.
  size_t length = 0;
  if (!modulus_in_use(key.modulus, key.key_length, block, length)) return false;
  put_le32(block + 492, info.info_492);
  put_le32(block + 496, info.info_496);
  std::memcpy(block + KEY_MARKER_OFFSET, KEY_MARKER, sizeof KEY_MARKER);
  put_le32(block + 504, info.info_504);
  put_le32(block + 508, info.info_508);
  return true;
}

// The same value that a -1 from sign_challenge has after the cast in answer_challenge.
constexpr uint32_t STATUS_FAILED = 0xFFFFFFFFu;

}  // namespace

// Each step runs only while status is 0, so the first failure decides the result and the cleanup
// is still reached. The null exponent passed to keys_set stands for 65537.
int sign_challenge(const crypto_backend& crypto, const uint8_t* d, size_t d_length, const uint8_t* n,
                   size_t n_length, const uint8_t* challenge, size_t challenge_length, uint8_t** response,
                   size_t* response_length) {
  rsa_keys* keys = rsa_keys_create(crypto);
  if (keys == nullptr) return -1;
  const rsa_keys_ops& ops = *keys->ops;
  int status = ops.keys_set(keys, d, d_length, n, n_length, nullptr, 0);
  if (status == 0) status = ops.keys_load_pair(keys);
  uint8_t* out = nullptr;
  size_t out_length = 0;
  if (status == 0) status = ops.prikey_encrypt(keys, challenge, challenge_length, &out, &out_length);
  // Undoing the operation with the public key shows that d and n belong together before anything
  // is sent. A mismatch is reported as -1, whatever the operation itself returned.
  if (status == 0 && ops.pubkey_decrypt(keys, out, out_length, challenge, challenge_length) != 0) status = -1;
  // Runs on success and failure alike; the key object is cleared before its memory is given back.
  ops.keys_release(keys);
  ops.keys_clear(keys);
  std::free(keys);
  if (status != 0) {
    // out may still be null here, which free accepts. The caller's two outputs are written only on
    // success.
    std::free(out);
    return status;
  }
  *response = out;
  *response_length = out_length;
  return 0;
}

}  // namespace serwick

using namespace serwick;

extern "C" {

// Answers the challenge, stores the modulus if the chip has no key yet, then confirms. The first
// non-zero status ends the sequence.
uint32_t SERWICK_CALL UART_Authenticate(UART_HANDLE handle, const uint8_t* private_exponent,
                                        uint32_t private_exponent_length, const uint8_t* modulus,
                                        uint32_t modulus_length) {
  // The key block keeps 256 bytes of modulus; a longer one cannot be given to the chip.
  if (modulus_length > KEY_BLOCK_MODULUS_SIZE) return ERROR_CODE_INVALID_PARAMETER;
  uint8_t challenge[CHALLENGE_SIZE];
  uint32_t status = fetch_command(handle, BL_GET_CHALLENGE, 1, sizeof challenge, challenge);
  if (status != 0) return status;
  status = answer_challenge(handle, private_exponent, private_exponent_length, modulus, modulus_length, challenge,
                            key_progress{nullptr}, -1);
  if (status != 0) return status;
  uint8_t block[KEY_BLOCK_SIZE];
  status = fetch_command(handle, BL_READ_KEY_BLOCK, 0, sizeof block, block);
  if (status != 0) return status;
  // Only a block without the marker is written. The modulus goes over its start and the marker to
  // 500, and the other bytes return as they were read.
  if (!holds_key(block)) {
    size_t length = 0;
    if (!modulus_in_use(modulus, modulus_length, block, length)) return STATUS_FAILED;
    std::memcpy(block + KEY_MARKER_OFFSET, KEY_MARKER, sizeof KEY_MARKER);
    status = send_command(handle, BL_WRITE_KEY_BLOCK, block, sizeof block);
    if (status != 0) return status;
  }
  return send_command(handle, BL_AUTH_CONFIRM);
}

// Replaces the key of a chip that has one, or gives a blank chip its first. The three struct
// pointers must be valid, as they are used unchecked; callbacks may be null.
uint32_t SERWICK_CALL UART_DownloadKey(UART_HANDLE handle, const UART_KEY* current_key, const UART_KEY* new_key,
                                       const UART_KEY_INFO* info, const UART_KEY_CALLBACKS* callbacks) {
  // key_length counts for the private exponent as well as the modulus, so this one check bounds
  // both.
  if (current_key->key_length > KEY_BLOCK_MODULUS_SIZE || new_key->key_length > KEY_BLOCK_MODULUS_SIZE) {
    return ERROR_CODE_INVALID_PARAMETER;
  }
  const key_progress report{callbacks};
  report.message(MESSAGE_KEY);
  uint8_t block[KEY_BLOCK_SIZE];
  uint32_t status = fetch_command(handle, BL_READ_KEY_BLOCK, 0, sizeof block, block);
  if (status != 0) return status;
  report.progress(10);
  // Has to be settled now, because block is refilled with the new key further down.
  const bool chip_has_key = holds_key(block);
  uint8_t challenge[CHALLENGE_SIZE];
  status = fetch_command(handle, BL_GET_CHALLENGE, 1, sizeof challenge, challenge);
  if (status != 0) return status;
  report.progress(30);

  // A chip with a key is answered with its current key, a blank chip with the new one.
  const UART_KEY& signer = chip_has_key ? *current_key : *new_key;
  status = answer_challenge(handle, signer.private_exponent, signer.key_length, signer.modulus, signer.key_length,
                            challenge, report, 40);
  if (status != 0) return status;
  report.progress(50);

  // With a key present, the confirmation comes before the write; a blank chip gets the block first
  // and confirms after it. Both paths report 70 and 90, but for opposite steps.
  if (chip_has_key) {
    status = send_command(handle, BL_AUTH_CONFIRM);
    if (status != 0) return status;
    report.progress(70);
    if (!fill_key_block(block, *new_key, *info)) return STATUS_FAILED;
    // The new key signs the challenge fetched earlier, not a fresh one, so that buffer must stay
    // unchanged until here.
    status = answer_challenge(handle, new_key->private_exponent, new_key->key_length, new_key->modulus,
                              new_key->key_length, challenge, report, -1);
    if (status != 0) return status;
    status = send_command(handle, BL_WRITE_KEY_BLOCK, block, sizeof block);
    if (status != 0) return status;
    report.progress(90);
  } else {
    // Drops what was read, so places without a field go out as 0xFF: with a 256-byte modulus,
    // bytes 256 to 491.
    std::memset(block, 0xFF, sizeof block);
    if (!fill_key_block(block, *new_key, *info)) return STATUS_FAILED;
    status = send_command(handle, BL_WRITE_KEY_BLOCK, block, sizeof block);
    if (status != 0) return status;
    report.progress(70);
    status = send_command(handle, BL_AUTH_CONFIRM);
    if (status != 0) return status;
    report.progress(90);
  }
  status = send_command(handle, BL_KEY_FINISH);
  if (status != 0) return status;
  // A caller with on_progress but no on_message sees 90 as the last value; the return value tells
  // it that the work is done.
  if (report.messages()) {
    report.message(MESSAGE_KEY_DONE);
    report.progress(100);
  }
  return 0;
}

}  // extern "C"
