/*
 * Turns the flashing tool's arguments into one checked Options value, and tells whether a write
 * would reach the protected flash area. CLI11 splits the arguments and leaves values in the tool's
 * own notations as text in Raw; parse_options converts these, finds the command in kOperations and
 * then tests the combination of command and options. The help text comes from a separate app built
 * by the same declare. protected_area_overlap is a step of its own because the length to be
 * written is not known from the arguments.
 */
#include "flash_options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "command_line.h"
#include "flash_map.h"
#include <utility>

namespace flasher {
namespace {

// One row per command, used both ways: parse_options looks up the name, operation_name the value.
// has_operand decides whether the command takes exactly one further word or none.
struct OperationEntry {
  std::string_view name;
  Operation op;
  bool has_operand;
};

// The names must stay string literals: operation_name returns their data() as a C string and
// relies on the terminating zero.
constexpr OperationEntry kOperations[] = {
    {"info", Operation::info, false},         {"auth", Operation::auth, false},
    {"download", Operation::download, true},  {"verify", Operation::verify, true},
    {"read", Operation::read, true},          {"write", Operation::write, true},
    {"exec", Operation::exec, false},         {"disboot", Operation::disboot, false},
    {"setbaud", Operation::setbaud, true},    {"header", Operation::header, false},
    {"key-download", Operation::key_download, false},
};

constexpr std::pair<std::string_view, uint8_t> kParities[] = {{"none", 0}, {"odd", 1}, {"even", 2}};

// from_chars takes no leading space, plus sign or prefix and reports a value beyond 32 bits as an
// error. The test of ptr refuses trailing text such as "100x". *out may have been written even
// when the result is false.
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
    // A comma must follow each word but the last. For four words, "1,2,3" fails at the third,
    // which has no comma, and "1,2,3,4,5" at the fourth, which still has one.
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
    // Empty entries are skipped, so "a,,b" gives two ports and "," gives none; parse_options
    // refuses a list without ports.
    if (!one.empty()) ports.emplace_back(one);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return ports;
}

}  // namespace

bool parse_hex_word(std::string_view text, uint32_t* out) {
  // The prefix is optional and is not counted in the limit of eight digits below. That limit keeps
  // the shifts from pushing digits out of the 32-bit value. A bare "0x" is refused as empty.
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
    // Earlier digits move up by one place: "1f" gives 1, then 1 * 16 + 15 = 31.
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

namespace {

constexpr const char* kCommands =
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
    "  key-download       replace the chip's key: --key current, --new-key new, --key-info\n";

constexpr const char* kFooter =
    "Images for 0x08000000 must end by 0x08014000: download and write refuse a range that reaches\n"
    "the matching library's area there or the records above it (to 0x080a2000) unless --force.\n"
    "\n"
    "exit status: 0 when every port succeeded, 1 when an operation failed, 2 on a usage error\n";

// The command line as CLI11 sees it. Values are checked by hand where the tool's own forms
// (hexadecimal addresses without 0x, comma lists) differ from CLI11's.
struct Raw {
  // An empty string means that the option was not given, and the default in Options then stands.
  std::vector<std::string> positionals, port, ports;
  // The entries of word are, in order, the header words 0, 24, 504 and 508; declare and
  // parse_options both depend on this order.
  std::string baud, parity, stop, data, address, length, key_info, words_32, word[4], timeout;
};

// Binds the options to o and r by reference, so both must outlive any parsing with app. Paths and
// flags go straight into o; what needs a conversion or a check goes into r.
void declare(CLI::App& app, Options& o, Raw& r) {
  app.description("Production command line on the serwick download library: one command on one or more chips in\n"
                  "boot-loader mode.\n\n" + std::string(kCommands));
  app.footer(kFooter);
  // The command and its operand are collected as plain words, so that parse_options can count them
  // and word the errors itself. The empty group keeps this entry out of the option list in the
  // help.
  app.add_option("command", r.positionals, "COMMAND [ARG]")->group("")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // An option bound to a vector would take the following words too: in "--port /dev/ttyUSB0 info"
  // the command would become a second port. With extra arguments off, one value is taken each
  // time, and TakeAll gathers the repetitions.
  app.add_option("--port", r.port, "serial device (for example /dev/ttyUSB0)")->type_name("PORT")->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--ports", r.ports, "run the command on several chips at once, one thread per port")
      ->type_name("P1,P2,...")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--baud", r.baud, "line speed in bit/s (default 115200)")->type_name("N");
  app.add_option("--parity", r.parity, "none, odd or even (default even)")->type_name("P");
  app.add_option("--stop", r.stop, "stop bits, 1 or 2 (default 1)")->type_name("N");
  app.add_option("--data", r.data, "data bits, 6, 7 or 8 (default 8)")->type_name("N");
  app.add_option("--address", r.address, "chip address, 0x08000000, 08000000 or 8000000 (default 0x08000000)")
      ->type_name("HEX");
  app.add_option("--length", r.length, "byte count for read (decimal, or hexadecimal with 0x)")->type_name("N");
  app.add_option("--key", o.key_path, "PEM RSA-2048 private key; authenticate before the command")->type_name("FILE");
  app.add_option("--new-key", o.new_key_path, "PEM RSA-2048 private key that key-download installs")->type_name("FILE");
  app.add_option("--key-info", r.key_info, "the four key-block words of key-download (hex, offsets 492 496 504 508)")
      ->type_name("W1,W2,W3,W4");
  app.add_flag("--disboot", o.disboot, "download: run DisBoot after a verified download");
  app.add_option("--word0", r.word[0], "header word 0")->type_name("HEX");
  app.add_option("--word24", r.word[1], "header word at offset 24")->type_name("HEX");
  app.add_option("--words32", r.words_32, "the eight header words at offset 32")->type_name("H1,...,H8");
  app.add_option("--word504", r.word[2], "header word at offset 504")->type_name("HEX");
  app.add_option("--word508", r.word[3], "header word at offset 508")->type_name("HEX");
  app.add_option("--block64", o.block_64_path, "header: a file of 256 bytes for offset 64")->type_name("FILE");
  app.add_option("--timeout", r.timeout,
                 "give up when the chip makes no progress for S seconds in a step (default: the library's "
                 "deadlines)")
      ->type_name("S");
  app.add_flag("--force", o.force, "download/write: allow the matching library's area and the records above it");
  app.add_flag("--json", o.json, "print the result as JSON (an array with --ports)");
  app.add_flag("--verbose", o.verbose, "also show the library's own texts and its key holder's output");
  app.add_flag("--quiet", o.quiet, "no progress on standard error: the results alone");
}

// Serves the help and usage texts alone and never parses. The bound variables are static because
// the app keeps references to them, and the flag makes sure the options are declared once, since
// CLI11 throws when a name is added again.
CLI::App& the_app() {
  // The help text and the usage line come from the same declarations as the parser.
  static Options o;
  static Raw r;
  static CLI::App app{"", "serwick-flash"};
  static bool declared = false;
  if (!declared) {
    cli::set_usage(app, "COMMAND [ARG]", true);
    declare(app, o, r);
    declared = true;
  }
  return app;
}

}  // namespace

std::string usage_text() { return the_app().help(); }
std::string usage_line() { return cli::usage_line(the_app()); }

// Works on a local Options and moves it to *out at the end, so a failure sets *error and leaves
// *out as it was. The first problem found is the one reported.
bool parse_options(const std::vector<std::string>& args, Options* out, std::string* error) {
  Options o;
  Raw r;
  // A fresh app and fresh variables for each call, so no value is carried over from an earlier
  // one.
  CLI::App app{"", "serwick-flash"};
  declare(app, o, r);
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes the vector back to front
  try {
    // Needed here because this function calls CLI11 directly and not through cli::parse, which
    // would do it.
    cli::last_value_wins(app);
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // Help skips the remaining checks, so a command or port may be missing; the caller has to look
    // at help before it uses anything else.
    o.help = true;
    *out = std::move(o);
    return true;
  } catch (const CLI::ParseError& e) {
    *error = e.what();
    return false;
  }
  // Returns false so that a failed check can set the message and leave the function in one
  // statement.
  auto bad = [&](std::string_view option, const std::string& v) {
    *error = "bad value for " + std::string(option) + ": " + v;
    return false;
  };
  // Ports from --port come before those from --ports, whatever their order on the command line.
  for (const auto& p : r.port) {
    if (p.empty()) return bad("--port", p);
    o.ports.push_back(p);
  }
  for (const auto& list : r.ports) {
    auto ports = split_ports(list);
    if (ports.empty()) return bad("--ports", list);
    o.ports.insert(o.ports.end(), ports.begin(), ports.end());
    // Records that the list form was used, even for a list of one port.
    o.port_list = true;
  }
  if (!r.baud.empty() && (!parse_decimal(r.baud, &o.baud_rate) || o.baud_rate == 0)) return bad("--baud", r.baud);
  if (!r.parity.empty()) {
    bool found = false;
    for (const auto& [name, code] : kParities)
      if (r.parity == name) o.parity = code, found = true;
    if (!found) return bad("--parity", r.parity);
  }
  if (!r.stop.empty()) {
    // The comparison leaves just one digit, so subtracting '0' gives the value.
    if (r.stop != "1" && r.stop != "2") return bad("--stop", r.stop);
    o.stop_bits = static_cast<uint8_t>(r.stop[0] - '0');
  }
  if (!r.data.empty()) {
    if (r.data != "6" && r.data != "7" && r.data != "8") return bad("--data", r.data);
    o.data_bits = static_cast<uint8_t>(r.data[0] - '0');
  }
  if (!r.address.empty() && !parse_hex_word(r.address, &o.address)) return bad("--address", r.address);
  if (!r.length.empty()) {
    uint32_t n = 0;
    // The prefix decides the base here: "100" means 100 bytes and "0x100" means 256. An address,
    // by contrast, is hexadecimal with or without it.
    const bool hex = r.length.starts_with("0x") || r.length.starts_with("0X");
    if (!(hex ? parse_hex_word(r.length, &n) : parse_decimal(r.length, &n))) return bad("--length", r.length);
    o.length = n;
  }
  if (!r.key_info.empty()) {
    uint32_t w[4];
    if (!parse_hex_list(r.key_info, w, 4)) return bad("--key-info", r.key_info);
    o.key_info = {w[0], w[1], w[2], w[3]};
  }
  // Both arrays follow the order of Raw::word, so that index i names the same header word in all
  // three.
  uint32_t* words[] = {&o.word_0, &o.word_24, &o.word_504, &o.word_508};
  const char* word_names[] = {"--word0", "--word24", "--word504", "--word508"};
  for (int i = 0; i < 4; i++)
    if (!r.word[i].empty() && !parse_hex_word(r.word[i], words[i])) return bad(word_names[i], r.word[i]);
  if (!r.words_32.empty() && !parse_hex_list(r.words_32, o.words_32.data(), o.words_32.size()))
    return bad("--words32", r.words_32);
  if (!r.timeout.empty()) {
    char* end = nullptr;
    const double s = std::strtod(r.timeout.c_str(), &end);
    // Written as !(s > 0) so that "nan", which strtod accepts, is refused as well; "inf" fails the
    // upper limit.
    if (*end != '\0' || !(s > 0) || s > 3600) return bad("--timeout", r.timeout);
    o.timeout = s;
  }

  if (r.positionals.empty()) {
    *error = "no command given";
    return false;
  }
  const OperationEntry* op = nullptr;
  for (const auto& e : kOperations)
    if (r.positionals[0] == e.name) op = &e;
  if (!op) {
    *error = "unknown command " + r.positionals[0];
    return false;
  }
  o.operation = op->op;
  // The command itself is counted, so positionals[want] is the first word too many.
  const size_t want = op->has_operand ? 2 : 1;
  if (r.positionals.size() < want) {
    *error = std::string(op->name) + " needs an argument";
    return false;
  }
  if (r.positionals.size() > want) {
    *error = "unexpected argument " + r.positionals[want];
    return false;
  }
  if (op->has_operand) o.operand = r.positionals[1];

  // From here on the values are well-formed, and the checks concern what a command needs and which
  // options it admits.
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
  // There is one FILE to read into, so several ports would have to share it.
  if (o.operation == Operation::read && (!o.length || o.ports.size() != 1)) {
    *error = "read needs --length and exactly one port";
    return false;
  }
  // The operand is the speed to switch to; --baud is a separate value, the speed the line is
  // opened with.
  if (o.operation == Operation::setbaud) {
    if (!parse_decimal(o.operand, &o.speed)) return bad("setbaud", o.operand);
  }
  if (o.disboot && o.operation != Operation::download) {
    *error = "--disboot belongs to download";
    return false;
  }
  if (o.force && o.operation != Operation::download && o.operation != Operation::write) {
    *error = "--force belongs to download and write";
    return false;
  }
  if (o.quiet && o.verbose) {
    *error = "--quiet and --verbose exclude each other";
    return false;
  }
  // Values a command would not use are refused rather than taken silently.
  const bool header_given = !r.words_32.empty() || !o.block_64_path.empty() ||
                            std::any_of(std::begin(r.word), std::end(r.word), [](const std::string& w) { return !w.empty(); });
  // Conditions paired with their messages; the first that holds is reported. An option added for a
  // single command belongs here too, or other commands would accept it silently.
  const std::pair<bool, const char*> unused[] = {
      {o.length && o.operation != Operation::read, "--length belongs to read"},
      {(!o.new_key_path.empty() || !r.key_info.empty()) && o.operation != Operation::key_download,
       "--new-key and --key-info belong to key-download"},
      {header_given && o.operation != Operation::header, "--word0, --word24, --words32, --word504, --word508 and "
                                                         "--block64 belong to header"},
  };
  for (const auto& [given, what] : unused)
    if (given) {
      *error = what;
      return false;
    }
  *out = std::move(o);
  return true;
}

// An empty result means that the write may go ahead; otherwise the text says which range is in the
// way. Other commands than download and write are not examined, and --force skips the test.
std::optional<std::string> protected_area_overlap(const Options& o, uint32_t length) {
  if (o.force || (o.operation != Operation::download && o.operation != Operation::write) || length == 0)
    return std::nullopt;
  // The end is computed in 64 bits because the sum can pass 32: 0x08000000 + 0xf8000001 would wrap
  // to 1 and seem to end below the area.
  const uint64_t first = o.address, end = uint64_t{o.address} + length;
  // end is the first address after the data, so touching the area is no overlap: 0x14000 bytes
  // from 0x08000000 end at 0x08014000 and pass, while one byte more is refused.
  if (end <= ENGINE_TABLE_ADDR || first >= TEMPLATE_AREA_END) return std::nullopt;
  char text[320];
  // The range shown is the part inside the area, not the whole write, with its last byte included;
  // that is why 1 is taken from the end. For 0x14001 bytes from 0x08000000 both bounds read
  // 0x08014000.
  std::snprintf(text, sizeof text,
                "%s of %u bytes at 0x%08x would write 0x%08llx-0x%08llx, inside the matching library's area at "
                "0x%08x and the records above it (to 0x%08x); a firmware image at 0x%08x must end by 0x%08x. "
                "Use --force to write there anyway",
                operation_name(o.operation), length, o.address,
                static_cast<unsigned long long>(std::max<uint64_t>(first, ENGINE_TABLE_ADDR)),
                static_cast<unsigned long long>(std::min<uint64_t>(end, TEMPLATE_AREA_END) - 1), ENGINE_TABLE_ADDR,
                TEMPLATE_AREA_END, FLASH_BASE_ADDR, ENGINE_TABLE_ADDR);
  return std::string(text);
}

}  // namespace flasher
