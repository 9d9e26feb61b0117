// blectl: the phone side of the lock's BLE, over the attribute bearer locksim offers with
// --ble-socket. It discovers and prints the GATT database, reads, writes, listens for
// notifications and speaks protocols A and B by command name.
#include "command_line.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "bond_file.h"
#include "commands_a.h"
#include "commands_b.h"
#include "pairing.h"
#include "session.h"

namespace {

using namespace blectl;

// Four digits, zero-padded: handle 3 becomes 0x0003. Even 0xffff needs only seven of the eight
// bytes, terminating zero included.
std::string handle_text(uint16_t h) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%04x", h);
  return b;
}

// Joins the names of the set bits with commas, in table order: 0x12 gives "read,notify". Bits
// outside the table are left out.
std::string properties_text(uint8_t p) {
  static const std::pair<uint8_t, const char*> names[] = {{0x02, "read"}, {0x04, "write-without-response"},
                                                          {0x08, "write"}, {0x10, "notify"}, {0x20, "indicate"}};
  std::string out;
  for (const auto& [bit, name] : names)
    if (p & bit) out += (out.empty() ? "" : ",") + std::string(name);
  return out;
}

std::string descriptor_name(const Uuid& u) {
  // Only two-byte UUIDs have a name here. They are stored low byte first, so 02 29 is 0x2902. An
  // empty result means no name, and discover() then prints none.
  if (u.le.size() != 2) return "";
  switch (u.le[0] | u.le[1] << 8) {
    case 0x2900: return "Characteristic Extended Properties";
    case 0x2901: return "Characteristic User Description";
    case 0x2902: return "Client Characteristic Configuration";
    case 0x2903: return "Server Characteristic Configuration";
    case 0x2904: return "Characteristic Presentation Format";
    default: return "";
  }
}

// Builds the whole database as one JSON tree first. Either the tree becomes the report or the text
// lines are printed from it, so both forms show the same content.
int discover(Session& s) {
  AttError err;
  std::string why;
  auto services = s.att.discover(&err, &why);
  if (!services) return s.att_failed(err, why);
  Json list = Json::array();
  for (const auto& sv : *services) {
    Json chars = Json::array();
    for (const auto& c : sv.characteristics) {
      Json descs = Json::array();
      for (const auto& d : c.descriptors)
        descs.push_back({{"handle", handle_text(d.handle)}, {"uuid", d.uuid.text()}, {"name", descriptor_name(d.uuid)}});
      chars.push_back({{"declaration", handle_text(c.decl)}, {"value", handle_text(c.value)}, {"uuid", c.uuid.text()},
                       {"properties", properties_text(c.properties)}, {"descriptors", descs}});
    }
    list.push_back({{"start", handle_text(sv.start)}, {"end", handle_text(sv.end)}, {"uuid", sv.uuid.text()},
                    {"characteristics", chars}});
  }
  // Only the JSON form goes through finish(); the text form prints its own lines and returns the
  // exit status directly.
  if (s.json) {
    s.report["services"] = list;
    return s.finish(kExitOk, "OK");
  }
  for (const auto& sv : list) {
    std::cout << "service " << sv["start"].get<std::string>() << "-" << sv["end"].get<std::string>() << " "
              << sv["uuid"].get<std::string>() << "\n";
    for (const auto& c : sv["characteristics"]) {
      std::cout << "  characteristic " << c["declaration"].get<std::string>() << " value " << c["value"].get<std::string>()
                << " " << c["uuid"].get<std::string>() << " " << c["properties"].get<std::string>() << "\n";
      for (const auto& d : c["descriptors"]) {
        const std::string name = d["name"].get<std::string>();
        std::cout << "    descriptor " << d["handle"].get<std::string>() << " " << d["uuid"].get<std::string>()
                  << (name.empty() ? "" : " " + name) << "\n";
      }
    }
  }
  return kExitOk;
}

// Reports a bad handle itself, so callers only return kExitUsage on nullopt. The range check has
// to precede the cast, which would otherwise turn 0x10000 into handle 0.
std::optional<uint16_t> handle_arg(Session& s, const std::string& text) {
  auto v = parse_number(text);
  if (v && *v <= 0xFFFF) return static_cast<uint16_t>(*v);
  s.fail(kExitUsage, "BAD_ARGUMENT", "a handle is a number up to 0xffff");
  return std::nullopt;
}

// What the command line asks for.
enum class Action { discover, read, write, listen, raw, pair, protocol_a, protocol_b };

// The initial values are the defaults that hold when an option is not given. parse() fills the
// struct; set_up() and run() only read it.
struct Options {
  Action action = Action::discover;
  std::string socket_path, secrets_file, key_text, pwd_text, bonds_file;
  bool pair = false;
  std::string handle, value;  // read, write, raw
  bool no_response = false;   // write
  double listen_after = 0;    // write
  double seconds = 10;        // listen
  std::string command;        // a, b
  Args args;
};

// Fills O (and the session's output settings); nullopt: go on, else the exit status.
std::optional<int> parse(int argc, char** argv, Options& o, Session& s) {
  CLI::App app{"The phone side of the lock's BLE: GATT discovery, reads, writes, notifications, protocols A and B.\n"
               "Exit status: 0 success, 1 the lock refused (its status is printed by name), 2 bad command line,\n"
               "3 no answer or no link.",
               "blectl"};
  cli::set_usage(app, "COMMAND [ARGUMENT...]", true);
  // Set on the application before any subcommand is added to it.
  cli::last_value_wins(app);
  app.add_option("--socket", o.socket_path, "the lock's attribute bearer (locksim --ble-socket PATH)")->required();
  app.add_flag("--json", s.json, "one JSON object per result (progress events as JSON lines before it)");
  app.add_option("--timeout", s.timeout, "seconds to wait for each answer")
      ->capture_default_str()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--pair", o.pair, "encrypt the link first (pairing when no bond is held)");
  const char* home = std::getenv("HOME");
  // Without a usable HOME the path stays empty. Encryption still works then, but encrypt_link
  // neither looks for a bond nor keeps one, so it pairs each time unless --bonds names a file.
  o.bonds_file = home && *home ? std::string(home) + "/.blectl-bonds" : "";
  // The default shown in the help is the literal ~ form, not the expanded path of the current
  // user.
  app.add_option("--bonds", o.bonds_file, "the bonds this phone keeps, per lock (created private, mode 0600)")
      ->default_str("~/.blectl-bonds");
  app.add_option("--secrets", o.secrets_file, "protocol A secrets file (key= and password= lines)");
  app.add_option("--key", o.key_text, "protocol A device key, 32 hex digits");
  app.add_option("--password", o.pwd_text, "protocol A unlock password, 6 characters or 12 hex digits");
  // Exactly one subcommand must be given, which is why the subcommands can share fields such as
  // o.handle and o.value without overwriting each other.
  app.require_subcommand(1);

  CLI::App* c_discover = app.add_subcommand("discover", "discover and print the GATT database");
  const char* kHandleHelp = "the attribute's handle, decimal or 0x hex (blectl discover lists them)";
  CLI::App* c_read = app.add_subcommand("read", "read one attribute value");
  c_read->add_option("handle", o.handle, kHandleHelp)->required()->type_name("HANDLE");
  CLI::App* c_write = app.add_subcommand("write", "write one attribute value (a write request, answered by the lock)");
  c_write->add_option("handle", o.handle, kHandleHelp)->required()->type_name("HANDLE");
  c_write->add_option("hex", o.value, "the value's bytes in hexadecimal, spaces allowed (0100, \"01 00\")")
      ->required()
      ->type_name("HEX");
  c_write->add_flag("--no-response", o.no_response, "a write command (unanswered) instead of a write request");
  c_write->add_option("--listen", o.listen_after, "then collect notifications for this many seconds")->type_name("S");
  CLI::App* c_listen = app.add_subcommand("listen", "print notifications for a while");
  c_listen->add_option("seconds", o.seconds, "how long to listen")->capture_default_str()->type_name("S");
  CLI::App* c_raw = app.add_subcommand("raw", "send one ATT PDU and print the answer");
  c_raw->add_option("hex", o.value, "the PDU's bytes in hexadecimal, opcode first")->required()->type_name("HEX");
  CLI::App* c_pair = app.add_subcommand("pair", "encrypt the link (pairing when no bond is held)");
  // Both protocols take a command of their table and its arguments.
  auto protocol = [&](const char* name, const char* about, const std::string& commands) {
    // Both protocols bind the same command and args fields. The command name is not checked while
    // parsing; run_protocol_a or run_protocol_b receives it later.
    CLI::App* c = app.add_subcommand(name, about);
    c->add_option("command", o.command, "the command")->required();
    c->add_option("args", o.args, "its arguments");
    c->footer(commands);
    return c;
  };
  CLI::App* c_a = protocol("a", "a protocol A command", protocol_a_help());
  CLI::App* c_b = protocol("b", "a protocol B command", protocol_b_help());
  cli::set_usage(*c_read, "HANDLE");
  cli::set_usage(*c_write, "HANDLE HEX");
  cli::set_usage(*c_listen, "[S]");
  cli::set_usage(*c_raw, "HEX");
  // The bound fields hold the user's values only after this call. A status here means the run is
  // over, so it is handed straight back to main().
  if (auto status = cli::parse(app, argc, argv)) return status;
  const std::pair<CLI::App*, Action> actions[] = {
      {c_discover, Action::discover}, {c_read, Action::read}, {c_write, Action::write},   {c_listen, Action::listen},
      {c_raw, Action::raw},           {c_pair, Action::pair}, {c_a, Action::protocol_a}, {c_b, Action::protocol_b},
  };
  // The subcommand that was parsed decides the action. A new subcommand needs a row in this list,
  // or the action would stay at discover.
  for (const auto& [c, action] : actions)
    if (c->parsed()) o.action = action;
  return std::nullopt;
}

// Secrets, bonds, the link and its encryption; nullopt: go on, else the exit status.
std::optional<int> set_up(const Options& o, Session& s) {
  // The file is read before --key and --password are applied, so that an option on the command
  // line replaces the value from the file.
  if (!o.secrets_file.empty()) {
    std::string err;
    if (!phone::read_secrets(o.secrets_file, s.secrets, &err)) return s.fail(kExitUsage, "BAD_SECRETS", err);
  }
  // The assignment inside the condition is intended: it stores the parsed key and tests it at
  // once, and an unparsable key ends the run.
  if (!o.key_text.empty() && !(s.secrets.key = phone::parse_key(o.key_text)))
    return s.fail(kExitUsage, "BAD_ARGUMENT", "--key needs 32 hexadecimal digits");
  if (!o.pwd_text.empty() && !(s.secrets.password = phone::parse_password(o.pwd_text)))
    return s.fail(kExitUsage, "BAD_ARGUMENT", "--password needs 6 characters or 12 hexadecimal digits");

  std::string why;
  const bool encrypt = o.pair || o.action == Action::pair;
  // The bonds read here are discarded; encrypt_link reads them again. Checking first makes a bad
  // file a usage error, reported before the lock is contacted.
  if (encrypt && !o.bonds_file.empty() && !read_bonds(o.bonds_file, &why)) return s.fail(kExitUsage, "BAD_BONDS", why);
  if (!s.att.connect(o.socket_path, &why)) return s.link_failed(why);
  s.att.set_timeout(s.timeout);
  // Without --pair or the pair command the link stays as connected, and no bond file is touched.
  if (!encrypt) return std::nullopt;
  auto r = encrypt_link(s, o.bonds_file, &why);
  // Nullopt also covers a bond file that could not be read or written, not just a broken link; WHY
  // tells which.
  if (!r) return s.link_failed(why);
  // Here the exchange itself worked but ended without encryption. The run stops rather than
  // carrying out the command on a plain link.
  if (*r != LinkSecurity::Encrypted)
    return s.fail(kExitStatus, *r == LinkSecurity::Refused ? "PAIRING_REFUSED" : "NOT_CONNECTED",
                  "the link is not encrypted");
  return std::nullopt;
}

int read_attribute(const Options& o, Session& s) {
  auto h = handle_arg(s, o.handle);
  if (!h) return kExitUsage;
  AttError err;
  std::string why;
  auto v = s.att.read(*h, &err, &why);
  if (!v) return s.att_failed(err, why);
  s.report["handle"] = handle_text(*h);
  s.report["value"] = hex(*v);
  std::string text;
  // Bytes outside printable ASCII become dots, so the text keeps one character per byte: 41 00 42
  // shows as "A.B".
  for (uint8_t c : *v) text += (c >= ' ' && c <= '~') ? static_cast<char>(c) : '.';
  s.report["text"] = text;
  return s.finish(kExitOk, "OK");
}

int write_attribute(const Options& o, Session& s) {
  auto h = handle_arg(s, o.handle);
  auto bytes = parse_hex(o.value);
  // handle_arg has already reported the bad handle, so nothing more is reported here. With both
  // arguments wrong, the user sees the handle's error only.
  if (!h) return kExitUsage;
  if (!bytes) return s.fail(kExitUsage, "BAD_ARGUMENT", "the value is hexadecimal");
  AttError err;
  std::string why;
  // A write command has no answer from the lock, so it can only fail on this side: err keeps its
  // initial value and WHY carries the reason.
  const bool ok = o.no_response ? s.att.write_command(*h, *bytes, &why) : s.att.write(*h, *bytes, &err, &why);
  if (!ok) return s.att_failed(err, why);
  s.report["handle"] = handle_text(*h);
  if (o.listen_after > 0) {
    // Notifications are gathered into the single result of the write, whereas listen() emits each
    // one as an event when it arrives.
    Json list = Json::array();
    while (auto n = s.att.next_notification(o.listen_after))
      list.push_back({{"handle", handle_text(n->first)}, {"value", hex(n->second)}});
    s.report["notifications"] = list;
  }
  return s.finish(kExitOk, "OK");
}

int listen(const Options& o, Session& s) {
  // The loop ends when next_notification() has nothing to give. That is the normal end, so the
  // command succeeds even if no notification came.
  while (auto n = s.att.next_notification(o.seconds))
    s.event({{"event", "notification"}, {"handle", handle_text(n->first)}, {"value", hex(n->second)}});
  return s.finish(kExitOk, "OK");
}

int send_raw(const Options& o, Session& s) {
  auto bytes = parse_hex(o.value);
  // An empty PDU is refused as well, since it would lack even the opcode.
  if (!bytes || bytes->empty()) return s.fail(kExitUsage, "BAD_ARGUMENT", "the PDU is hexadecimal");
  std::string why;
  auto r = s.att.raw(*bytes, &why);
  if (!r) return s.link_failed(why);
  // The answer is shown as bytes and not interpreted, so OK means that an answer came, not that
  // the lock accepted the request.
  s.report["answer"] = hex(*r);
  return s.finish(kExitOk, "OK");
}

int run(const Options& o, Session& s) {
  switch (o.action) {
    case Action::discover: return discover(s);
    case Action::read: return read_attribute(o, s);
    case Action::write: return write_attribute(o, s);
    case Action::listen: return listen(o, s);
    case Action::raw: return send_raw(o, s);
    // Nothing is left to do: for this action set_up() has already encrypted the link, or it ended
    // the run.
    case Action::pair: return s.finish(kExitOk, "ENCRYPTED");
    case Action::protocol_a: return run_protocol_a(s, o.command, o.args);
    case Action::protocol_b: return run_protocol_b(s, o.command, o.args);
  }
  // Reached only if the action matches no case. Leaving out a default lets the compiler warn when
  // a new Action is not handled above.
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  Session s;
  // Must come first: it fills the options and the session's timeout and output form, which
  // set_up() uses for the connection and its error reports.
  if (auto status = parse(argc, argv, o, s)) return *status;
  if (auto status = set_up(o, s)) return *status;
  return run(o, s);
}
