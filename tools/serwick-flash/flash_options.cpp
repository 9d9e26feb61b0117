/*
 * Turns the argument list into an Options value, a help text or an error message. One command
 * table drives the CLI11 subcommands, the command list in the help, the lookup of names and the
 * hints about misplaced options. parse_options declares the options, reorders the arguments, lets
 * CLI11 parse them, converts the texts kept in Raw and then checks combinations; the caller's
 * Options is written only on success or for help. A separate check refuses download and write
 * ranges that reach the reserved flash area.
 */
#include "flash_options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <utility>

#include "command_line.h"
#include "flash_map.h"

namespace flasher {
namespace {

// The command line as CLI11 sees it. Values are checked by hand where the tool's own forms
// (hexadecimal addresses without 0x, comma lists) differ from CLI11's.
struct Raw {
  std::vector<std::string> port, ports;
  // An empty string means the option was not given, and the default in Options then stays. word[]
  // holds --word0, --word24, --word504 and --word508, in that order.
  std::string baud, parity, stop, data, address, length, key_info, words_32, word[4], timeout;
};

void download_options(CLI::App& c, Options& o, Raw&);
void write_options(CLI::App& c, Options& o, Raw&);
void read_options(CLI::App& c, Options& o, Raw& r);
void header_options(CLI::App& c, Options& o, Raw& r);
void key_download_options(CLI::App& c, Options& o, Raw& r);

// One row per command: its name, its operand (if any), what it does (continuation lines of the
// command list after '\n') and the options only it takes.
struct Command {
  Operation op;
  std::string_view name;
  const char* operand;       // IMAGE, FILE or SPEED; null for none
  const char* operand_help;
  const char* about;
  // Null when the command has no options of its own; declare() tests for that before the call.
  void (*options)(CLI::App&, Options&, Raw&);
};

// The order of the rows is the order of the command list in --help. Names must be unique, as CLI11
// refuses a second subcommand of the same name, and a new operation also needs its case in
// run_steps.
constexpr Command kCommands[] = {
    {Operation::info, "info", nullptr, nullptr, "read the chip information (36 bytes)", nullptr},
    {Operation::auth, "auth", nullptr, nullptr, "authenticate with --key only", nullptr},
    {Operation::download, "download", "IMAGE", "the image file",
     "erase, program and verify IMAGE at --address (then DisBoot with --disboot)", download_options},
    {Operation::verify, "verify", "IMAGE", "the image file", "compare the chip's SM3 digest of the range with IMAGE's",
     nullptr},
    {Operation::read, "read", "FILE", "the file to write", "read --length bytes from --address into FILE (one port only)",
     read_options},
    {Operation::write, "write", "FILE", "the file to send", "write FILE to memory at --address without erasing",
     write_options},
    {Operation::exec, "exec", nullptr, nullptr, "jump to --address", nullptr},
    {Operation::disboot, "disboot", nullptr, nullptr, "switch the chip out of boot-loader mode", nullptr},
    {Operation::setbaud, "setbaud", "SPEED", "the new speed in bit/s",
     "switch the chip to SPEED (9600 19200 38400 57600 115200);\nreopen with --baud SPEED afterwards", nullptr},
    {Operation::header, "header", nullptr, nullptr,
     "write the header block from --word0 --word24 --words32 --word504\n--word508 --block64 (unset words are "
     "0xffffffff)",
     header_options},
    {Operation::key_download, "key-download", nullptr, nullptr,
     "replace the chip's key: --key current, --new-key new, --key-info", key_download_options},
};

// The code passes unchanged through Options::parity into the library's port settings.
constexpr std::pair<std::string_view, uint8_t> kParities[] = {{"none", 0}, {"odd", 1}, {"even", 2}};

// from_chars accepts no sign, blank or prefix for an unsigned type and reports overflow, so "+5"
// and "4294967296" fail. Comparing ptr with the end refuses trailing text such as "9600x"; *out
// may have changed by then, so callers must drop it on false.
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
    // A comma must follow each word but the last. With a count of 4, "1,2,3" fails at the third
    // word, which has no comma after it, and "1,2,3,4,5" at the fourth, which still has one.
    if (last != (comma == std::string_view::npos)) return false;
    // An empty word, as in "1,,3,4", is refused here. Words before a bad one are already stored.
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
    // Empty entries are dropped: "P1,,P2," gives P1 and P2, while "," gives an empty list, which
    // convert_values reports as a bad value.
    if (!one.empty()) ports.emplace_back(one);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return ports;
}

// Flags need no conversion, so they bind straight to Options; the Raw parameter is there to match
// the function type in the table.
void download_options(CLI::App& c, Options& o, Raw&) {
  c.add_flag("--disboot", o.disboot, "run DisBoot after a verified download");
  c.add_flag("--force", o.force, "allow the matching library's area and the records above it");
}

void write_options(CLI::App& c, Options& o, Raw&) {
  c.add_flag("--force", o.force, "allow the matching library's area and the records above it");
}

void read_options(CLI::App& c, Options&, Raw& r) {
  c.add_option("--length", r.length, "byte count (decimal, or hexadecimal with 0x)")->type_name("N")->required();
}

void header_options(CLI::App& c, Options& o, Raw& r) {
  c.add_option("--word0", r.word[0], "header word 0")->type_name("HEX");
  c.add_option("--word24", r.word[1], "header word at offset 24")->type_name("HEX");
  c.add_option("--words32", r.words_32, "the eight header words at offset 32")->type_name("H1,...,H8");
  c.add_option("--word504", r.word[2], "header word at offset 504")->type_name("HEX");
  c.add_option("--word508", r.word[3], "header word at offset 508")->type_name("HEX");
  c.add_option("--block64", o.block_64_path, "a file of 256 bytes for offset 64")->type_name("FILE");
}

void key_download_options(CLI::App& c, Options& o, Raw& r) {
  // CLI11 itself insists on --new-key. --key belongs to the whole program, so parse_options checks
  // for it separately.
  c.add_option("--new-key", o.new_key_path, "PEM RSA-2048 private key to install")->type_name("FILE")->required();
  c.add_option("--key-info", r.key_info, "the four key-block words (hex, offsets 492 496 504 508)")
      ->type_name("W1,W2,W3,W4");
}

// The command list of --help, from the table.
std::string command_list() {
  std::string out = "commands:\n";
  for (const auto& c : kCommands) {
    std::string head = std::string(c.name) + (c.operand ? std::string(" ") + c.operand : "");
    std::string_view about = c.about;
    // Each line of `about` becomes one output row. The name and operand stand in the first; later
    // rows get blanks of the same width, so the texts line up.
    for (bool first = true; !about.empty(); first = false) {
      // On the last line find() gives npos, which min() turns into the length of the remaining
      // text.
      const size_t cut = std::min(about.find('\n'), about.size());
      char line[160];
      std::snprintf(line, sizeof line, "  %-18s %.*s\n", first ? head.c_str() : "", static_cast<int>(cut), about.data());
      out += line;
      // On the last line cut + 1 lies one past the end, and remove_prefix must not go beyond the
      // view.
      about.remove_prefix(std::min(cut + 1, about.size()));
    }
  }
  return out;
}

constexpr const char* kFooter =
    "Images for 0x08000000 must end by 0x08014000: download and write refuse a range that reaches\n"
    "the matching library's area there or the records above it (to 0x080a2000) unless --force.\n"
    "`serwick-flash COMMAND --help` lists the options a command takes of its own.\n"
    "\n"
    "exit status: 0 when every port succeeded, 1 when an operation failed, 2 on a usage error\n";

// The options every command takes, then a subcommand per row with its operand and options.
void declare(CLI::App& app, Options& o, Raw& r) {
  // CLI11 keeps references to the members of `o` and `r` and fills them during the parse, so both
  // have to live at least as long as the app is used.
  app.description("Production command line on the serwick download library: one command on one or more chips in\n"
                  "boot-loader mode.\n\n" + command_list());
  app.footer(kFooter);
  // Options of the program may follow the command's name too.
  app.fallthrough();
  // One value per --port keeps the option from swallowing the command's name as a second port;
  // repeated uses add up.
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
  app.add_option("--key", o.key_path, "PEM RSA-2048 private key; authenticate before the command")->type_name("FILE");
  app.add_option("--timeout", r.timeout,
                 "give up when the chip makes no progress for S seconds in a step (default: the library's "
                 "deadlines)")
      ->type_name("S");
  app.add_flag("--json", o.json, "print the result as JSON (an array with --ports)");
  app.add_flag("--verbose", o.verbose, "also show the library's own texts and its key holder's output");
  app.add_flag("--quiet", o.quiet, "no progress on standard error: the results alone");
  for (const auto& c : kCommands) {
    std::string about = c.about;
    // The line breaks suit only the two-column command list; a subcommand's own description is one
    // running text.
    std::replace(about.begin(), about.end(), '\n', ' ');
    CLI::App* sub = app.add_subcommand(std::string(c.name), about);
    sub->group("");  // listed in the description, with its operand
    if (c.options) c.options(*sub, o, r);
    // The operands of all commands land in the same o.operand; the command decides later whether
    // it is a path or a speed.
    if (c.operand) sub->add_option(c.operand, o.operand, c.operand_help)->required()->type_name("");
    cli::set_usage(*sub, c.operand ? c.operand : "");
  }
}

// Built on the first call and kept. Options and Raw are static as well because the app's options
// refer to them; parse_options uses objects of its own.
CLI::App& the_app() {
  // The usage line comes from the same declarations as the parser.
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

// Options of a command may also stand before its name (`--force download IMAGE`), as they could
// before the commands had options of their own: they are moved behind the name, where CLI11
// looks for them. *unknown is the first operand when it names no command.
std::vector<std::string> command_options_behind_name(const CLI::App& app, const std::vector<std::string>& args,
                                                     std::string* unknown) {
  // Looks up `--key=x` as `--key`; null for a plain word or an option the given app does not know.
  auto option_of = [](const CLI::App& a, const std::string& word) -> const CLI::Option* {
    if (!word.starts_with("-")) return nullptr;
    return a.get_option_no_throw(word.substr(0, word.find('=')));
  };
  // A flag expects no items, and `--name=value` brings its value along; in both cases the next
  // word stands for itself.
  auto takes_value = [](const CLI::Option* opt, const std::string& word) {
    return opt->get_items_expected_max() != 0 && word.find('=') == std::string::npos;
  };
  // The table is searched first because get_subcommand throws for a name it does not know.
  auto command_named = [&app](std::string_view name) -> const CLI::App* {
    for (const auto& c : kCommands)
      if (c.name == name) return app.get_subcommand(std::string(name));
    return nullptr;
  };
  // Find the command: the first word that is neither an option nor an option's value.
  const CLI::App* command = nullptr;
  // Ends as the index of the command's name; the words before it are options and their values.
  size_t at = 0;
  for (; at < args.size() && args[at] != "--"; ++at) {
    const CLI::Option* opt = option_of(app, args[at]);
    // The command is not known yet, so the options of every command are tried. In `--length 64
    // read FILE` this is how 64 is seen as a value and not taken for the command's name.
    for (const auto& c : kCommands)
      if (!opt) opt = option_of(*command_named(c.name), args[at]);
    if (opt) {
      at += takes_value(opt, args[at]) ? 1 : 0;
      continue;
    }
    if (args[at].starts_with("-")) continue;  // CLI11 reports it
    command = command_named(args[at]);
    if (!command) *unknown = args[at];
    break;
  }
  // Without a command the order stays as typed. parse_options stops at once when *unknown is set;
  // otherwise CLI11 still gets the words, so that a lone --help works.
  if (!command) return args;
  std::vector<std::string> before, moved;
  for (size_t i = 0; i < at; ++i) {
    // An option the program itself declares stays in front of the name, even when the command has
    // one of the same name.
    const CLI::Option* own = option_of(app, args[i]) ? nullptr : option_of(*command, args[i]);
    auto& to = own ? moved : before;
    to.push_back(args[i]);
    const CLI::Option* opt = own ? own : option_of(app, args[i]);
    // The value travels with its option into the same list.
    if (opt && takes_value(opt, args[i]) && i + 1 < at) to.push_back(args[++i]);
  }
  // `--force --port P download IMAGE` becomes `--port P download --force IMAGE`. The moved options
  // go ahead of the words typed after the name, so a repeated option keeps its order.
  before.push_back(args[at]);
  before.insert(before.end(), moved.begin(), moved.end());
  before.insert(before.end(), args.begin() + static_cast<long>(at) + 1, args.end());
  return before;
}

// For an option CLI11 found no place for: which commands take it ("--force belongs to download
// and write"), from their declarations; empty when none does.
std::string owners_of(const CLI::App& app, const std::vector<std::string>& args) {
  for (const auto& word : args) {
    if (!word.starts_with("--")) continue;
    const std::string name = word.substr(0, word.find('='));
    std::vector<std::string_view> owners;
    for (const auto& c : kCommands)
      if (app.get_subcommand(std::string(c.name))->get_option_no_throw(name)) owners.push_back(c.name);
    // The program's own options and unknown words have no owner here; the search goes on to the
    // next word.
    if (owners.empty()) continue;
    std::string text = name + " belongs to ";
    // Joins the names as in a sentence: "a", "a and b", "a, b and c".
    for (size_t i = 0; i < owners.size(); ++i)
      text += std::string(i == 0 ? "" : i + 1 == owners.size() ? " and " : ", ") + std::string(owners[i]);
    return text;
  }
  return "";
}

// The values CLI11 took as text, in the tool's own forms; false with *error on a bad one.
bool convert_values(const Raw& r, Options& o, std::string* error) {
  // Returns false so that a caller can set the message and leave in one statement.
  auto bad = [&](std::string_view option, const std::string& v) {
    *error = "bad value for " + std::string(option) + ": " + v;
    return false;
  };
  // Ports from --port come first, then those of the lists, whatever their order on the command
  // line. The index run_job gets refers to this order.
  for (const auto& p : r.port) {
    if (p.empty()) return bad("--port", p);
    o.ports.push_back(p);
  }
  for (const auto& list : r.ports) {
    auto ports = split_ports(list);
    if (ports.empty()) return bad("--ports", list);
    o.ports.insert(o.ports.end(), ports.begin(), ports.end());
    // Set even when the list names a single port, so it records which option was used and not how
    // many ports there are.
    o.port_list = true;
  }
  // The number goes straight into `o`, even one that is then refused; parse_options discards `o`
  // when this function returns false.
  if (!r.baud.empty() && (!parse_decimal(r.baud, &o.baud_rate) || o.baud_rate == 0)) return bad("--baud", r.baud);
  if (!r.parity.empty()) {
    bool found = false;
    for (const auto& [name, code] : kParities)
      if (r.parity == name) o.parity = code, found = true;
    if (!found) return bad("--parity", r.parity);
  }
  if (!r.stop.empty()) {
    if (r.stop != "1" && r.stop != "2") return bad("--stop", r.stop);
    // The check above leaves a single digit, so '2' - '0' gives 2.
    o.stop_bits = static_cast<uint8_t>(r.stop[0] - '0');
  }
  if (!r.data.empty()) {
    if (r.data != "6" && r.data != "7" && r.data != "8") return bad("--data", r.data);
    o.data_bits = static_cast<uint8_t>(r.data[0] - '0');
  }
  if (!r.address.empty() && !parse_hex_word(r.address, &o.address)) return bad("--address", r.address);
  if (!r.length.empty()) {
    uint32_t n = 0;
    // The prefix decides the base: 100 is a hundred bytes, 0x100 is 256. --address differs, being
    // hexadecimal with or without it.
    const bool hex = r.length.starts_with("0x") || r.length.starts_with("0X");
    if (!(hex ? parse_hex_word(r.length, &n) : parse_decimal(r.length, &n))) return bad("--length", r.length);
    o.length = n;
  }
  if (!r.key_info.empty()) {
    uint32_t w[4];
    if (!parse_hex_list(r.key_info, w, 4)) return bad("--key-info", r.key_info);
    o.key_info = {w[0], w[1], w[2], w[3]};
  }
  // Both arrays follow the index order header_options gives r.word; a change in one place has to
  // be made in all three.
  uint32_t* words[] = {&o.word_0, &o.word_24, &o.word_504, &o.word_508};
  const char* word_names[] = {"--word0", "--word24", "--word504", "--word508"};
  for (int i = 0; i < 4; i++)
    if (!r.word[i].empty() && !parse_hex_word(r.word[i], words[i])) return bad(word_names[i], r.word[i]);
  if (!r.words_32.empty() && !parse_hex_list(r.words_32, o.words_32.data(), o.words_32.size()))
    return bad("--words32", r.words_32);
  if (!r.timeout.empty()) {
    char* end = nullptr;
    const double s = std::strtod(r.timeout.c_str(), &end);
    // Written as !(s > 0) because a NaN fails every comparison and would slip past s <= 0. The
    // upper bound also refuses infinity, and the test of *end refuses trailing text such as "5s".
    if (*end != '\0' || !(s > 0) || s > 3600) return bad("--timeout", r.timeout);
    o.timeout = s;
  }
  // Only setbaud's operand is a number; for the other commands it stays a path. An empty operand
  // fails as well.
  if (o.operation == Operation::setbaud && !parse_decimal(o.operand, &o.speed)) return bad("setbaud", o.operand);
  return true;
}

}  // namespace

// Reads one to eight hexadecimal digits in either case, with or without 0x. *out is written only
// after every digit has been accepted, so a default stored there survives a refusal.
bool parse_hex_word(std::string_view text, uint32_t* out) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // Eight digits fill 32 bits, so the shifts below lose nothing. Leading zeros count too: nine
  // digits are refused whatever their value. A bare "0x" is empty by now.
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
    // Each digit moves the earlier ones up by four bits: "1f" gives 1, then 1 << 4 | 15 = 31.
    value = value << 4 | digit;
  }
  *out = value;
  return true;
}

// data() can serve as a C string because the names in the table are whole string literals and so
// end in a zero byte.
const char* operation_name(Operation op) {
  for (const auto& c : kCommands)
    if (c.op == op) return c.name.data();
  return "?";
}

std::string usage_line() { return cli::usage_line(the_app()); }

bool parse_options(const std::vector<std::string>& args, Options* out, std::string* error) {
  // Fresh objects for each call, so nothing carries over from an earlier parse and a failure
  // leaves *out untouched.
  Options o;
  Raw r;
  CLI::App app{"", "serwick-flash"};
  cli::set_usage(app, "COMMAND [ARG]", true);
  declare(app, o, r);
  std::string unknown;
  const std::vector<std::string> ordered = command_options_behind_name(app, args, &unknown);
  if (!unknown.empty()) {
    *error = "unknown command " + unknown;
    return false;
  }
  std::vector<std::string> reversed(ordered.rbegin(), ordered.rend());  // CLI11 takes the vector back to front
  try {
    cli::last_value_wins(app);
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // CLI11 reports --help by an exception, so no value has been converted or checked at this
    // point. Callers have to look at help_text before they use the rest.
    o.help_text = app.help();
    *out = std::move(o);
    return true;
  } catch (const CLI::ExtrasError& e) {
    // CallForHelp and ExtrasError both derive from ParseError, so their handlers must stand before
    // the general one.
    const std::string owners = owners_of(app, ordered);
    *error = owners.empty() ? e.what() : owners;
    return false;
  } catch (const CLI::ParseError& e) {
    *error = e.what();
    return false;
  }
  // get_subcommands() lists the commands met in the parse; the test has to come before front() is
  // used below.
  if (app.get_subcommands().empty()) {
    *error = "no command given";
    return false;
  }
  for (const auto& c : kCommands)
    if (c.name == app.get_subcommands().front()->get_name()) o.operation = c.op;
  // The operation must be set by now, since convert_values reads the operand as a speed for
  // setbaud alone.
  if (!convert_values(r, o, error)) return false;
  if (o.ports.empty()) {
    *error = "no port given (--port or --ports)";
    return false;
  }
  const std::pair<bool, const char*> missing[] = {
      {o.quiet && o.verbose, "--quiet and --verbose exclude each other"},
      {o.operation == Operation::auth && o.key_path.empty(), "auth needs --key"},
      {o.operation == Operation::key_download && o.key_path.empty(), "key-download needs --key and --new-key"},
      {o.operation == Operation::read && o.ports.size() != 1, "read needs exactly one port"},
  };
  // `given` is true when the combination is wrong; the first such row supplies the message.
  for (const auto& [given, what] : missing)
    if (given) {
      *error = what;
      return false;
    }
  *out = std::move(o);
  return true;
}

// Gives the refusal text, or nullopt when the range may be written. Only download and write are
// checked, and an empty range touches nothing.
std::optional<std::string> protected_area_overlap(const Options& o, uint32_t length) {
  if (o.force || (o.operation != Operation::download && o.operation != Operation::write) || length == 0)
    return std::nullopt;
  // The sum is taken in 64 bits: 0x08010000 plus 0xf8000000 would wrap to 0x00010000 in 32 bits
  // and look like a range below the area.
  const uint64_t first = o.address, end = uint64_t{o.address} + length;
  // `end` is one past the last byte, so an image that ends exactly where the area starts passes:
  // 0x14000 bytes at 0x08000000 are accepted, one more is not.
  if (end <= ENGINE_TABLE_ADDR || first >= TEMPLATE_AREA_END) return std::nullopt;
  char text[320];
  // The range in the message is only the part inside the area, with its last byte inclusive:
  // 0x15000 bytes at 0x08000000 are reported as 0x08014000-0x08014fff.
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
