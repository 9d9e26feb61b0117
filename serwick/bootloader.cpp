// Boot-loader command protocol: frame exchange, cutting ranges at 64 KiB windows, and the
// operations built on them.
#include "bootloader.h"

#include <cstring>

#include "chip_memmap.h"
#include "crypto.h"
#include "disboot_image.h"
#include "operations.h"

namespace serwick {

namespace {

constexpr uint32_t WINDOW_SIZE = 0x10000;
constexpr uint32_t FRAME_BYTES = 128;  // program, write and read frames
constexpr uint32_t PAGE_SIZE = CHIP_FLASH_PAGE_SIZE;  // erase
constexpr uint32_t CHIP_INFO_SIZE = 36;
constexpr size_t HEADER_BLOCK_SIZE = 512;
constexpr size_t HEADER_DIGEST_OFFSET = 320;
constexpr uint32_t STATUS_MISMATCH = 0xFFFFFFFFu;
constexpr uint32_t ERROR_CODE_GEN_FAILURE = 31;

// Download phase texts, GBK: "擦除代码..." and "下载代码...".
constexpr const char* MESSAGE_ERASE = "\xB2\xC1\xB3\xFD\xB4\xFA\xC2\xEB...";
constexpr const char* MESSAGE_PROGRAM = "\xCF\xC2\xD4\xD8\xB4\xFA\xC2\xEB...";

// BL_SET_BAUD divisors: 20 000 000 / (16 x speed), integer part and 64ths.
struct baud_divisor {
  uint32_t speed;
  uint8_t integer;
  uint8_t fraction;
};
constexpr baud_divisor baud_table[] = {
    {9600, 0x82, 0x0D}, {19200, 0x41, 0x07}, {38400, 0x20, 0x23}, {57600, 0x15, 0x2D}, {115200, 0x0A, 0x36},
};

// The system error code of a failed or short write or read; never 0, so a failure never reads
// as success.
uint32_t transport_failure() {
  const uint32_t code = serial_last_error();
  return code != 0 ? code : ERROR_CODE_GEN_FAILURE;
}

uint32_t read_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

uint8_t addr_p1(uint32_t address) { return static_cast<uint8_t>(address >> 8); }
uint8_t addr_p2(uint32_t address) { return static_cast<uint8_t>(address); }

uint32_t set_window(UART_HANDLE handle, uint32_t address) {
  return exchange(handle, BL_SET_WINDOW, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16), 4,
                  nullptr, 0, 4, nullptr);
}

// The library's working copy of a transfer descriptor: address and data advance as frames go
// out, progress_base counts the bytes of the range done, progress_span is the range's length.
void report_progress(const UART_TRANSFER& work) {
  if (work.on_progress == nullptr || work.progress_span == 0) return;
  work.on_progress(work.user, static_cast<int32_t>(uint64_t{work.progress_base} * 100 / work.progress_span));
}

void report_message(const UART_TRANSFER& work, const char* text) {
  if (work.on_message != nullptr && work.on_progress != nullptr) work.on_message(work.user, text);
}

UART_TRANSFER working_copy(const UART_TRANSFER& caller) {
  UART_TRANSFER work = caller;
  work.progress_base = 0;
  work.progress_span = caller.length;
  return work;
}

enum class piece_kind { erase, program, write, read };

// One piece inside one 64 KiB window: the window command, then the frames of its kind.
uint32_t run_piece(UART_HANDLE handle, UART_TRANSFER& work, uint32_t length, piece_kind kind) {
  const uint32_t start = work.address;
  uint8_t* const data = work.data;
  uint32_t status = set_window(handle, start);
  if (status != 0) return status;
  uint32_t left = length;
  while (left > 0) {
    const uint32_t n = kind == piece_kind::erase ? (left < PAGE_SIZE ? left : PAGE_SIZE)
                                                  : (left < FRAME_BYTES ? left : FRAME_BYTES);
    const uint8_t p1 = addr_p1(work.address);
    const uint8_t p2 = addr_p2(work.address);
    switch (kind) {
      case piece_kind::erase:
        status = exchange(handle, BL_ERASE, p1, p2, 0, nullptr, 0, 0, nullptr);
        break;
      case piece_kind::program:
        // The last frame announces its length rounded up to whole words but carries only the
        // remaining bytes (images are whole words, so this only concerns odd tails).
        status = exchange(handle, BL_PROGRAM, p1, p2, (n + 3) & ~3u, work.data, n, 0, nullptr);
        break;
      case piece_kind::write:
        status = exchange(handle, BL_WRITE, p1, p2, n, work.data, n, 0, nullptr);
        break;
      case piece_kind::read:
        status = exchange(handle, BL_READ, p1, p2, n, nullptr, 0, n, work.data);
        break;
    }
    if (status != 0) return status;
    if (kind == piece_kind::erase) {
      work.address += PAGE_SIZE;
    } else {
      work.address += n;
      if (work.data != nullptr) work.data += n;
    }
    left -= n;
    work.progress_base += n;
    report_progress(work);
  }
  // Pages may overhang the piece; the next piece starts where this one's bytes end.
  work.address = start + length;
  work.data = data != nullptr ? data + length : nullptr;
  return 0;
}

// Cuts the range into pieces that never cross a 64 KiB boundary and runs each.
uint32_t run_range(UART_HANDLE handle, UART_TRANSFER& work, piece_kind kind) {
  uint32_t remaining = work.length;
  const uint32_t low = work.address & 0xFFFF;
  if (low != 0 && remaining != 0) {
    const uint32_t first = WINDOW_SIZE - low < remaining ? WINDOW_SIZE - low : remaining;
    const uint32_t status = run_piece(handle, work, first, kind);
    if (status != 0) return status;
    remaining -= first;
  }
  while (remaining > 0) {
    const uint32_t piece = remaining >= WINDOW_SIZE ? WINDOW_SIZE : remaining;
    const uint32_t status = run_piece(handle, work, piece, kind);
    if (status != 0) return status;
    remaining -= piece;
  }
  if (work.on_progress != nullptr) work.on_progress(work.user, 100);
  return 0;
}

// LEN, read as a signed 16-bit number.
int32_t answer_len(const uint8_t* header) {
  return static_cast<int16_t>(static_cast<uint16_t>(header[2] << 8 | header[3]));
}

}  // namespace

size_t announced_data(uint8_t code, uint32_t expected, const uint8_t* header) {
  if (header[0] != BL_RESPONSE_START || header[1] != code) return 0;
  const int32_t length = answer_len(header);
  if (length > 0) return static_cast<size_t>(length);
  return length == 0 && expected == FRAME_DATA_MAX ? FRAME_DATA_MAX : 0;
}

uint32_t check_answer(uint8_t code, uint8_t p1, uint8_t p2, uint32_t expected, const uint8_t* answer, size_t size) {
  if (size < RESPONSE_HEADER_SIZE) return ERROR_CODE_TIMEOUT;
  if (answer[0] != BL_RESPONSE_START) return UART_ERR_BAD_START;
  if (answer[1] != code) return UART_ERR_DEVICE + answer[1];
  const size_t data = announced_data(code, expected, answer);
  if (size != RESPONSE_HEADER_SIZE + data) return ERROR_CODE_TIMEOUT;
  // Data that came with a wrong LEN has been read, so the next exchange starts clean, and is dropped.
  const int32_t length = answer_len(answer);
  const bool length_ok = expected == FRAME_DATA_MAX ? length == 0 : length == static_cast<int32_t>(expected);
  if (!length_ok) return UART_ERR_BAD_LENGTH;
  if (code == BL_SET_WINDOW &&
      (data < 4 || read_le32(answer + RESPONSE_HEADER_SIZE) != (uint32_t{p1} << 24 | uint32_t{p2} << 16))) {
    return UART_ERR_BAD_WINDOW;
  }
  return 0;
}

uint32_t exchange(UART_HANDLE handle, uint8_t code, uint8_t p1, uint8_t p2, uint32_t len, const uint8_t* payload,
                  size_t payload_count, uint32_t expected, uint8_t* destination) {
  uint8_t* request = handle->request;
  request[0] = BL_REQUEST_START;
  request[1] = code;
  request[2] = p1;
  request[3] = p2;
  request[4] = static_cast<uint8_t>(len >> 8);  // 65536 goes out as 0
  request[5] = static_cast<uint8_t>(len);
  if (payload_count > 0) std::memcpy(request + FRAME_HEADER_SIZE, payload, payload_count);
  const size_t request_size = FRAME_HEADER_SIZE + payload_count;
  if (serial_write(handle->port, request, request_size) != request_size) return transport_failure();

  // A short answer is a failure: whatever stands in the buffer in place of the missing bytes
  // (the previous answer's) would otherwise pass for data.
  uint8_t* answer = handle->response;
  if (serial_read(handle->port, answer, RESPONSE_HEADER_SIZE) != RESPONSE_HEADER_SIZE) return transport_failure();
  const size_t data = announced_data(code, expected, answer);
  if (data > 0 && serial_read(handle->port, answer + RESPONSE_HEADER_SIZE, data) != data) return transport_failure();
  const uint32_t status = check_answer(code, p1, p2, expected, answer, RESPONSE_HEADER_SIZE + data);
  if (status == 0 && destination != nullptr && expected > 0) {
    std::memcpy(destination, answer + RESPONSE_HEADER_SIZE, expected);
  }
  return status;
}

uint32_t configure(UART_HANDLE handle, const uint8_t config[2], uint8_t config_len) {
  return exchange(handle, BL_CONFIGURE, 0, 0, config_len, config, 2, 2, nullptr);
}

}  // namespace serwick

using namespace serwick;

extern "C" {

uint32_t SERWICK_CALL UART_SetBaud(UART_HANDLE handle, uint32_t baud_rate) {
  for (const auto& entry : baud_table) {
    if (entry.speed == baud_rate) {
      const uint8_t payload[3] = {0x00, entry.integer, entry.fraction};
      return send_command(handle, BL_SET_BAUD, payload, sizeof payload);
    }
  }
  return ERROR_CODE_INVALID_PARAMETER;
}

uint32_t SERWICK_CALL UART_GetChipInfo(UART_HANDLE handle, uint8_t* out) {
  if (out == nullptr) return ERROR_CODE_INVALID_PARAMETER;
  std::memset(out, 0, CHIP_INFO_SIZE + 1);
  return fetch_command(handle, BL_GET_INFO, 0, CHIP_INFO_SIZE, out);
}

uint32_t SERWICK_CALL UART_WriteHeader(UART_HANDLE handle, uint32_t, const UART_HEADER* header) {
  uint8_t block[HEADER_BLOCK_SIZE];
  std::memset(block, 0xFF, sizeof block);
  put_le32(block + 0, header->word_0);
  put_le32(block + 24, header->word_24);
  for (int i = 0; i < 8; ++i) put_le32(block + 32 + 4 * i, header->words_32[i]);
  if (header->block_64 != nullptr) std::memcpy(block + 64, header->block_64, 256);
  put_le32(block + 504, header->word_504);
  put_le32(block + 508, header->word_508);
  // The digest covers the whole block with its own place zeroed.
  std::memset(block + HEADER_DIGEST_OFFSET, 0, 32);
  uint8_t digest[32];
  if (!crypto_active().sha256(block, sizeof block, digest)) return STATUS_MISMATCH;
  std::memcpy(block + HEADER_DIGEST_OFFSET, digest, sizeof digest);
  return send_command(handle, BL_WRITE_HEADER, block, sizeof block);
}

uint32_t SERWICK_CALL UART_Download(UART_HANDLE handle, const UART_TRANSFER* transfer) {
  UART_TRANSFER work = working_copy(*transfer);
  report_message(work, MESSAGE_ERASE);
  const uint32_t status = run_range(handle, work, piece_kind::erase);
  if (status != 0) return status;
  work = working_copy(*transfer);
  report_message(work, MESSAGE_PROGRAM);
  return run_range(handle, work, piece_kind::program);
}

uint32_t SERWICK_CALL UART_Verify(UART_HANDLE handle, const UART_TRANSFER* transfer) {
  uint8_t host_digest[32];
  if (!crypto_active().sm3(transfer->data, transfer->length, host_digest)) return STATUS_MISMATCH;
  uint8_t start[9];
  put_be32(start, transfer->address);
  put_be32(start + 4, transfer->length);
  start[8] = 0;  // mode
  uint32_t status = send_command(handle, BL_HASH_START, start, sizeof start);
  if (status != 0) return status;
  uint8_t chip_digest[32];
  status = fetch_command(handle, BL_HASH_READ, 0, sizeof chip_digest, chip_digest);
  if (status != 0) return status;
  return std::memcmp(host_digest, chip_digest, sizeof host_digest) == 0 ? 0 : STATUS_MISMATCH;
}

uint32_t SERWICK_CALL UART_WriteMemory(UART_HANDLE handle, const UART_TRANSFER* transfer) {
  UART_TRANSFER work = working_copy(*transfer);
  return run_range(handle, work, piece_kind::write);
}

uint32_t SERWICK_CALL UART_ReadMemory(UART_HANDLE handle, const UART_TRANSFER* transfer) {
  UART_TRANSFER work = working_copy(*transfer);
  return run_range(handle, work, piece_kind::read);
}

uint32_t SERWICK_CALL UART_Execute(UART_HANDLE handle, uint32_t address, uint32_t, uint32_t) {
  const uint32_t status = set_window(handle, address);
  if (status != 0) return status;
  return exchange(handle, BL_EXECUTE, addr_p1(address), addr_p2(address), 0, nullptr, 0, 0, nullptr);
}

uint32_t SERWICK_CALL UART_DisBoot(UART_HANDLE handle) {
  // The routine's bytes are only read on the way out; the descriptor's data pointer is not const.
  UART_TRANSFER stub{};
  stub.address = CHIP_BOOT_STUB_ADDR;
  stub.data = const_cast<uint8_t*>(disboot_image);
  stub.length = CHIP_BOOT_STUB_SIZE;
  uint32_t status = run_piece(handle, stub, stub.length, piece_kind::write);
  if (status != 0) return status;
  // The chip answers BL_EXECUTE only after the routine has returned.
  status = UART_Execute(handle, CHIP_BOOT_STUB_ADDR, 0, 0);
  if (status != 0) return status;
  uint8_t result[512];
  UART_TRANSFER readback{};
  readback.address = CHIP_BOOT_RESULT_ADDR;
  readback.data = result;
  readback.length = sizeof result;
  status = run_piece(handle, readback, readback.length, piece_kind::read);
  if (status != 0) return status;
  return read_le32(result) == CHIP_BOOT_RESULT_FAILED ? UART_ERR_NOT_CP_TESTED : 0;
}

}  // extern "C"
