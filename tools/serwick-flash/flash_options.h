// Command line of serwick-flash: one command (a subcommand with options of its own), the port
// settings and the command's inputs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serwick.h"

namespace flasher {

enum class Operation { info, auth, download, verify, read, write, exec, disboot, setbaud, header, key_download };

struct Options {
  Operation operation = Operation::info;
  std::string operand;             // IMAGE, FILE or SPEED, by operation
  uint32_t speed = 0;              // setbaud: the operand as a number
  std::vector<std::string> ports;  // one job per port
  bool port_list = false;          // --ports: results as a table, JSON as an array
  uint32_t baud_rate = 115200;
  uint8_t parity = 2;  // even, as the download tool starts
  uint8_t stop_bits = 1;
  uint8_t data_bits = 8;
  uint32_t address = 0x08000000u;
  std::optional<uint32_t> length;
  std::string key_path;      // --key: authenticate first (for key-download: the chip's current key)
  std::string new_key_path;  // --new-key: key-download only
  bool disboot = false;
  bool json = false;
  bool verbose = false;            // the library's own texts and its key holder's output too
  bool quiet = false;              // no progress: the results alone
  bool force = false;              // write into the matching library's area and the records above it
  std::optional<double> timeout;   // seconds the chip may stay silent in a step; none: the library's own
  UART_KEY_INFO key_info{};
  // header: the block's words; block_64 from a 256-byte file when given.
  uint32_t word_0 = 0xFFFFFFFFu, word_24 = 0xFFFFFFFFu, word_504 = 0xFFFFFFFFu, word_508 = 0xFFFFFFFFu;
  std::array<uint32_t, 8> words_32{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                   0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  std::string block_64_path;
  std::string help_text;  // --help: what to print (after a command's name, that command's own)
};

// Parses the arguments after the program name. False with *error set on a usage error.
bool parse_options(const std::vector<std::string>& args, Options* out, std::string* error);

// Hexadecimal as the download tool's address field takes it: optional 0x or 0X, then hex digits.
// Unlike the dialog, text without digits or with trailing characters or more than 32 bits is
// refused, since a command line typo must not turn into address 0.
bool parse_hex_word(std::string_view text, uint32_t* out);

// download and write without --force: the refusal's text when the range reaches the matching
// library's area at 0x08014000 or the records above it; nothing when it stays clear.
std::optional<std::string> protected_area_overlap(const Options& o, uint32_t length);

const char* operation_name(Operation op);
// The usage line alone, shown after a usage error.
std::string usage_line();

}  // namespace flasher
