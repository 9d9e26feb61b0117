// bootsim: a virtual VXM3310S in boot-loader mode, served on a pseudo-terminal.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

#include "boot_chip.h"
#include "chip_boot.h"
#include "chip_debug.h"
#include "command_line.h"
#include "chip_port.h"
#include "tcp_bridge.h"

namespace {

constexpr const char* kAbout =
    "Serves a virtual VXM3310S in boot-loader mode on a pseudo-terminal; the slave's path is\n"
    "the first line of standard output. Clients may close and reopen it; the chip keeps\n"
    "serving until it is killed. Closing the port ends the authentication.";

constexpr const char* kFaultHelp =
    "Fault SPEC: comma-separated rules ACTION:WHICH[:OFFSET[:ARG]]\n"
    "  ACTION   drop      leave out ARG bytes (default 1) from OFFSET on\n"
    "           corrupt   XOR the byte at OFFSET with ARG (default 0xFF)\n"
    "           withhold  send the bytes before OFFSET, never the rest\n"
    "  WHICH    N         the N-th answer since start, from 1\n"
    "           cXX[#K]   the K-th answer (default first) to the command with hex code XX\n"
    "  OFFSET   byte index in the answer frame, 0 = start byte (default 0)\n"
    "  Each rule applies once. Examples: corrupt:c83:4  withhold:c45#3  drop:2:1:1\n"
    "Command codes XX:\n";

// A signal handler gets no context of its own, so serve() leaves the port here for it. The pointer
// refers to a local of serve() and is not owned.
bootsim::ChipPort* g_port = nullptr;

// Only asks the port to stop; the closing and the last steps are done by serve() in normal
// context, once port.serve() has returned.
void on_signal(int) {
  if (g_port != nullptr) g_port->stop();
}

void say(const std::string& text) { std::fprintf(stderr, "bootsim: %s\n", text.c_str()); }

struct Options {
  bool pty = false;
  // Kept apart from its value because 0 is a valid request, for a free port; an empty optional
  // means that --listen was not given.
  std::optional<uint16_t> listen_port;
  std::string flash_path, key_path;
  // -1 means no debugger, since 0 already asks for a free port. The range check on --gdb refuses a
  // typed -1, so only leaving the option out gives it.
  int gdb_port = -1;
  bool verbose = false;
  bootsim::ChipOptions chip;
  bootsim::PortOptions port;
};

// Fills O from the command line; nullopt: go on, else the exit status.
std::optional<int> parse(int argc, char** argv, Options& o) {
  // One option a line: a new one is one more add_option or add_flag here.
  CLI::App app{kAbout, "bootsim"};
  cli::set_usage(app);
  // CLI11 fills this plain number; whether the option was given at all is read from its count
  // after parsing.
  uint16_t listen_port = 0;
  std::vector<std::string> faults;
  app.add_flag("--pty", o.pty, "serve on a new pseudo-terminal (this or --listen is required)");
  auto* listen = app.add_option("--listen", listen_port,
                                "also serve the chip on 127.0.0.1:PORT, one client at a time (0: a free port); "
                                "the first line of output is then the port")
                     ->type_name("PORT");
  app.add_option("--flash", o.flash_path,
                 "keep the 1 MiB flash in FILE (created erased when missing), the key block in FILE.key")
      ->type_name("FILE");
  app.add_option("--key-block", o.key_path, "keep the 512-byte key block in FILE (created blank when missing)")
      ->type_name("FILE");
  app.add_flag("--not-cp-tested", o.chip.cpu.not_cp_tested,
               "the chip missed its CP test: DisBoot cannot write the boot-configuration word");
  app.add_flag("--line-rate", o.port.line_rate,
               "bytes take their time on the line, at the port's framing and speed (until set-baud changes it)");
  app.add_option("--budget", o.chip.cpu.instruction_budget,
                 "instructions an executed routine may run (default 2000000)")
      ->check([](const std::string& v) {
        // An empty string tells CLI11 that the value is accepted. The minus sign needs its own
        // test because strtoull wraps "-1" to a huge positive number. Base 0 lets 0x-prefixed
        // values through as well.
        char* end = nullptr;
        return std::strtoull(v.c_str(), &end, 0) > 0 && *end == '\0' && v[0] != '-' ? std::string()
                                                                                  : "needs a positive number, not " + v;
      })
      ->type_name("N");
  app.add_option("--gdb", o.gdb_port,
                 "serve the GDB remote protocol on 127.0.0.1:PORT (0: a free port, said on standard error) for the "
                 "routines the chip executes; the chip serves once the debugger lets it go on")
      ->type_name("PORT")
      ->check(CLI::Range(0, 65535).description(""));
  // TakeAll collects the values of repeated options; single-value options without a policy of
  // their own keep their last value in cli::parse.
  app.add_option("--fault", faults, "put faults on answers (see below); may be given more than once")
      ->type_name("SPEC")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("--verbose", o.verbose,
               "log on standard error each command served, each fault rule that fires and the boot word");
  app.footer(std::string(kFaultHelp) + bootsim::command_list("  "));
  if (auto status = cli::parse(app, argc, argv)) return status;
  // Rules are merged in the order given, and rules for the same answer act in that order. The
  // first bad SPEC ends the program with the usage status.
  for (const auto& spec : faults) {
    std::string error;
    auto plan = bootsim::FaultPlan::parse(spec, &error);
    if (!plan) return cli::usage_error(app, error);
    o.port.faults.merge(*plan);
  }
  if (listen->count() != 0) o.listen_port = listen_port;
  if (!o.pty && !o.listen_port) return cli::usage_error(app, "--pty or --listen is required");
  // Refused because open_memory looks at the key path only when there is a flash file; the option
  // would otherwise have no effect.
  if (!o.key_path.empty() && o.flash_path.empty()) return cli::usage_error(app, "--key-block needs --flash");
  return std::nullopt;
}

// The chip's memory, from its files when given; null after saying why it cannot be had.
std::unique_ptr<bootsim::ChipMemory> open_memory(const Options& o) {
  if (o.flash_path.empty()) return std::make_unique<bootsim::ChipMemory>();
  std::string error;
  // Without --key-block the name is derived from the flash file's: chip.bin gets chip.bin.key.
  auto memory =
      bootsim::ChipMemory::open_files(o.flash_path, o.key_path.empty() ? o.flash_path + ".key" : o.key_path, &error);
  if (!memory) say(error);
  return memory;
}

// The debugger on --gdb, waiting for its client; null after saying why it cannot serve.
std::unique_ptr<bootsim::ChipDebugger> start_debugger(const Options& o, bootsim::ChipMemory& memory) {
  auto debugger = std::make_unique<bootsim::ChipDebugger>(memory);
  std::string error;
  if (debugger->start(static_cast<uint16_t>(o.gdb_port), &error)) return debugger;
  say("--gdb: " + error);
  return nullptr;
}

// Serves the chip on a new pseudo-terminal (and on --listen) until a signal ends it.
int serve(Options& o, bootsim::ChipMemory& memory, bootsim::ChipDebugger* debugger) {
  std::string slave;
  int master = bootsim::open_chip_pty(&slave);
  if (master < 0) {
    say(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    return 1;
  }
  // The boot word's change to "off" is said in any case; everything else only when verbose.
  o.port.note = say;
  // The callbacks must be in place before the options are moved into the port below.
  if (o.verbose) o.port.log = say;
  bootsim::BootChip chip(memory, o.chip);
  bootsim::ChipPort port(chip, master, std::move(o.port));
  // Set before the handlers are installed, so a signal that reaches on_signal from here on finds a
  // port to stop. Until then a signal has its default effect and ends the process.
  g_port = &port;
  // The empty initializer leaves SA_RESTART off, so a blocking poll, read or write may come back
  // with EINTR; the bridge's loops go on after that.
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  // Declared after the port, so it is destroyed first on return, and its destructor waits for the
  // bridge's thread.
  std::unique_ptr<bootsim::TcpBridge> bridge;
  if (o.listen_port) {
    std::string error;
    if (!(bridge = bootsim::TcpBridge::start(slave, *o.listen_port, &error))) {
      say(error);
      return 1;
    }
  }
  // With --listen the TCP port takes the place of the slave's path, even when --pty is given too.
  // The flush is needed because output to a pipe is buffered and serve() does not return for as
  // long as the chip runs.
  std::printf("%s\n", bridge ? std::to_string(bridge->port()).c_str() : slave.c_str());
  std::fflush(stdout);
  // After the first line, which scripts read for the port.
  if (o.verbose)
    std::fprintf(stderr, "bootsim: boot word at 0x%08x: 0x%08x (the boot loader is %s)\n", CHIP_BOOT_CONFIG_WORD_ADDR,
                 chip.boot_word(), chip.boot_word() == CHIP_BOOT_DISABLE_VALUE ? "off" : "on");

  // Blocks this thread until the handler calls stop().
  port.serve();
  // The handlers stay installed, so the pointer is cleared before the port goes out of scope; a
  // later signal then does nothing.
  g_port = nullptr;
  if (debugger) debugger->server().exited(0);
  ::close(master);
  return 0;
}

}  // namespace

// The memory is declared before the debugger that refers to it, so it is destroyed after it. A
// usage error or help ends here with the status from parse, before any file is opened.
int main(int argc, char** argv) {
  Options o;
  if (auto status = parse(argc, argv, o)) return *status;
  auto memory = open_memory(o);
  if (!memory) return 1;
  std::unique_ptr<bootsim::ChipDebugger> debugger;
  if (o.gdb_port >= 0) {
    if (!(debugger = start_debugger(o, *memory))) return 1;
    // Must be set before serve(), which builds the chip from these options. The debugger stays
    // owned here and lives until serve() has returned.
    o.chip.cpu.gdb = &debugger->server();
  }
  return serve(o, *memory, debugger.get());
}
