#include "flash_options.h"

#include <charconv>
#include <utility>

namespace flasher {
namespace {

struct OperationEntry {
  std::string_view name;
  Operation op;
  bool has_operand;
};

constexpr OperationEntry kOperations[] = {
    {"info", Operation::info, false},         {"auth", Operation::auth, false},
    {"download", Operation::download, true},  {"verify", Operation::verify, true},
    {"read", Operation::read, true},          {"write", Operation::write, true},
    {"exec", Operation::exec, false},         {"disboot", Operation::disboot, false},
    {"setbaud", Operation::setbaud, true},    {"header", Operation::header, false},
    {"key-download", Operation::key_download, false},
};

constexpr std::pair<std::string_view, uint8_t> kParities[] = {{"none", 0}, {"odd", 1}, {"even", 2}};

bool parse_decimal(std::string_view text, uint32_t* out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *out);
  return ec == std::errc() && ptr == end && !text.empty();
}

// Comma-separated hexadecimal words, exactly `count` of them.
bool parse_hex_list(std::string_view text, uint32_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    size_t comma = text.find(',');
    bool last = i + 1 == count;
    if (last != (comma == std::string_view::npos)) return false;
    if (!parse_hex_word(text.substr(0, comma), &out[i])) return false;
    if (!last) text.remove_prefix(comma + 1);
  }
  return true;
}

std::vector<std::string> split_ports(std::string_view text) {
  std::vector<std::string> ports;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view one = text.substr(0, comma);
    if (!one.empty()) ports.emplace_back(one);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return ports;
}

}  // namespace

bool parse_hex_word(std::string_view text, uint32_t* out) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 8) return false;
  uint32_t value = 0;
  for (char c : text) {
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value << 4 | digit;
  }
  *out = value;
  return true;
}

const char* operation_name(Operation op) {
  for (const auto& e : kOperations)
    if (e.op == op) return e.name.data();
  return "?";
}

const char* usage_text() {
  return "usage: serwick-flash [options] COMMAND [ARG]\n"
         "\n"
         "commands:\n"
         "  info               read the chip information (36 bytes)\n"
         "  auth               authenticate with --key only\n"
         "  download IMAGE     erase, program and verify IMAGE at --address (then DisBoot with --disboot)\n"
         "  verify IMAGE       compare the chip's SM3 digest of the range with IMAGE's\n"
         "  read FILE          read --length bytes from --address into FILE (one port only)\n"
         "  write FILE         write FILE to memory at --address without erasing\n"
         "  exec               jump to --address\n"
         "  disboot            switch the chip out of boot-loader mode\n"
         "  setbaud SPEED      switch the chip to SPEED (9600 19200 38400 57600 115200);\n"
         "                     reopen with --baud SPEED afterwards\n"
         "  header             write the header block from --word0 --word24 --words32 --word504\n"
         "                     --word508 --block64 (unset words are 0xffffffff)\n"
         "  key-download       replace the chip's key: --key current, --new-key new, --key-info\n"
         "\n"
         "options:\n"
         "  --port PORT        serial device (for example /dev/ttyUSB0)\n"
         "  --ports P1,P2,...  run the command on several chips at once, one thread per port\n"
         "  --baud N           line speed in bit/s (default 115200)\n"
         "  --parity P         none, odd or even (default even)\n"
         "  --stop N           stop bits, 1 or 2 (default 1)\n"
         "  --data N           data bits, 6, 7 or 8 (default 8)\n"
         "  --address HEX      chip address, 0x08000000, 08000000 or 8000000 (default 0x08000000)\n"
         "  --length N         byte count for read (decimal, or hexadecimal with 0x)\n"
         "  --key FILE         PEM RSA-2048 private key; authenticate before the command\n"
         "  --new-key FILE     PEM RSA-2048 private key that key-download installs\n"
         "  --key-info W1,W2,W3,W4  the four key-block words of key-download (hex, offsets 492 496 504 508)\n"
         "  --disboot          download: run DisBoot after a verified download\n"
         "  --word0 HEX  --word24 HEX  --words32 H1,...,H8  --word504 HEX  --word508 HEX\n"
         "  --block64 FILE     header fields (block64: a file of 256 bytes)\n"
         "  --json             print the result as JSON (an array with --ports)\n"
         "  -h, --help         show this text\n"
         "\n"
         "exit status: 0 when every port succeeded, 1 when an operation failed, 2 on a usage error\n";
}

bool parse_options(const std::vector<std::string>& args, Options* out, std::string* error) {
  Options o;
  bool have_command = false;
  size_t i = 0;
  auto value = [&](std::string_view option, std::string* v) {
    if (i + 1 >= args.size()) {
      *error = std::string("missing value for ") + std::string(option);
      return false;
    }
    *v = args[++i];
    return true;
  };
  auto bad = [&](std::string_view option, const std::string& v) {
    *error = "bad value for " + std::string(option) + ": " + v;
    return false;
  };
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string v;
    if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--disboot") {
      o.disboot = true;
    } else if (a == "--port" || a == "--ports") {
      if (!value(a, &v)) return false;
      auto ports = a == "--port" ? std::vector<std::string>{v} : split_ports(v);
      if (ports.empty() || ports.front().empty()) return bad(a, v);
      o.ports.insert(o.ports.end(), ports.begin(), ports.end());
      o.port_list = o.port_list || a == "--ports";
    } else if (a == "--baud") {
      if (!value(a, &v)) return false;
      if (!parse_decimal(v, &o.baud_rate) || o.baud_rate == 0) return bad(a, v);
    } else if (a == "--parity") {
      if (!value(a, &v)) return false;
      bool found = false;
      for (const auto& [name, code] : kParities)
        if (v == name) o.parity = code, found = true;
      if (!found) return bad(a, v);
    } else if (a == "--stop") {
      if (!value(a, &v)) return false;
      if (v != "1" && v != "2") return bad(a, v);
      o.stop_bits = static_cast<uint8_t>(v[0] - '0');
    } else if (a == "--data") {
      if (!value(a, &v)) return false;
      if (v != "6" && v != "7" && v != "8") return bad(a, v);
      o.data_bits = static_cast<uint8_t>(v[0] - '0');
    } else if (a == "--address") {
      if (!value(a, &v)) return false;
      if (!parse_hex_word(v, &o.address)) return bad(a, v);
    } else if (a == "--length") {
      if (!value(a, &v)) return false;
      uint32_t n = 0;
      bool hex = v.starts_with("0x") || v.starts_with("0X");
      if (!(hex ? parse_hex_word(v, &n) : parse_decimal(v, &n))) return bad(a, v);
      o.length = n;
    } else if (a == "--key") {
      if (!value(a, &o.key_path)) return false;
    } else if (a == "--new-key") {
      if (!value(a, &o.new_key_path)) return false;
    } else if (a == "--key-info") {
      if (!value(a, &v)) return false;
      uint32_t w[4];
      if (!parse_hex_list(v, w, 4)) return bad(a, v);
      o.key_info = {w[0], w[1], w[2], w[3]};
    } else if (a == "--word0" || a == "--word24" || a == "--word504" || a == "--word508") {
      if (!value(a, &v)) return false;
      uint32_t* field = a == "--word0" ? &o.word_0 : a == "--word24" ? &o.word_24 : a == "--word504" ? &o.word_504 : &o.word_508;
      if (!parse_hex_word(v, field)) return bad(a, v);
    } else if (a == "--words32") {
      if (!value(a, &v)) return false;
      if (!parse_hex_list(v, o.words_32.data(), o.words_32.size())) return bad(a, v);
    } else if (a == "--block64") {
      if (!value(a, &o.block_64_path)) return false;
    } else if (a.starts_with("-") && a.size() > 1) {
      *error = "unknown option " + a;
      return false;
    } else if (!have_command) {
      bool found = false;
      for (const auto& e : kOperations) {
        if (a != e.name) continue;
        found = true;
        o.operation = e.op;
        if (e.has_operand) {
          if (i + 1 >= args.size()) {
            *error = std::string(e.name) + " needs an argument";
            return false;
          }
          o.operand = args[++i];
        }
      }
      if (!found) {
        *error = "unknown command " + a;
        return false;
      }
      have_command = true;
    } else {
      *error = "unexpected argument " + a;
      return false;
    }
  }
  if (o.help) {
    *out = std::move(o);
    return true;
  }
  if (!have_command) {
    *error = "no command given";
    return false;
  }
  if (o.ports.empty()) {
    *error = "no port given (--port or --ports)";
    return false;
  }
  if (o.operation == Operation::auth && o.key_path.empty()) {
    *error = "auth needs --key";
    return false;
  }
  if (o.operation == Operation::key_download && (o.key_path.empty() || o.new_key_path.empty())) {
    *error = "key-download needs --key and --new-key";
    return false;
  }
  if (o.operation == Operation::read && (!o.length || o.ports.size() != 1)) {
    *error = "read needs --length and exactly one port";
    return false;
  }
  if (o.operation == Operation::setbaud) {
    if (!parse_decimal(o.operand, &o.speed)) return bad("setbaud", o.operand);
  }
  if (o.disboot && o.operation != Operation::download) {
    *error = "--disboot belongs to download";
    return false;
  }
  *out = std::move(o);
  return true;
}

}  // namespace flasher
