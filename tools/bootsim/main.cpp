// bootsim: a virtual VXM3310S in boot-loader mode, served on a pseudo-terminal.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

bootsim::ChipPort* g_port = nullptr;

void on_signal(int) {
  if (g_port != nullptr) g_port->stop();
}

}  // namespace

int main(int argc, char** argv) {
  bool pty = false;
  uint16_t listen_port = 0;
  std::string flash_path, key_path;
  std::vector<std::string> faults;
  bootsim::ChipOptions chip_options;
  bootsim::PortOptions port_options;

  // One option a line: a new one is one more add_option or add_flag here.
  CLI::App app{kAbout, "bootsim"};
  cli::set_usage(app);
  app.add_flag("--pty", pty, "serve on a new pseudo-terminal (this or --listen is required)");
  auto* listen = app.add_option("--listen", listen_port,
                                "also serve the chip on 127.0.0.1:PORT, one client at a time (0: a free port); "
                                "the first line of output is then the port")
                     ->type_name("PORT");
  app.add_option("--flash", flash_path,
                 "keep the 1 MiB flash in FILE (created erased when missing), the key block in FILE.key")
      ->type_name("FILE");
  app.add_option("--key-block", key_path, "keep the 512-byte key block in FILE (created blank when missing)")
      ->type_name("FILE");
  app.add_flag("--not-cp-tested", chip_options.cpu.not_cp_tested,
               "the chip missed its CP test: DisBoot cannot write the boot-configuration word");
  app.add_flag("--line-rate", port_options.line_rate,
               "bytes take their time on the line, at the port's framing and speed (until set-baud changes it)");
  app.add_option("--budget", chip_options.cpu.instruction_budget,
                 "instructions an executed routine may run (default 2000000)")
      ->check([](const std::string& v) {
        char* end = nullptr;
        return std::strtoull(v.c_str(), &end, 0) > 0 && *end == '\0' && v[0] != '-' ? std::string()
                                                                                  : "needs a positive number, not " + v;
      })
      ->type_name("N");
  int gdb_port = -1;
  app.add_option("--gdb", gdb_port,
                 "serve the GDB remote protocol on 127.0.0.1:PORT (0: a free port, said on standard error) for the "
                 "routines the chip executes; the chip serves once the debugger lets it go on")
      ->type_name("PORT")
      ->check(CLI::Range(0, 65535).description(""));
  app.add_option("--fault", faults, "put faults on answers (see below); may be given more than once")
      ->type_name("SPEC")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  bool verbose = false;
  app.add_flag("--verbose", verbose,
               "log on standard error each command served, each fault rule that fires and the boot word");
  app.footer(std::string(kFaultHelp) + bootsim::command_list("  "));
  if (auto status = cli::parse(app, argc, argv)) return *status;
  for (const auto& spec : faults) {
    std::string error;
    auto plan = bootsim::FaultPlan::parse(spec, &error);
    if (!plan) return cli::usage_error(app, error);
    port_options.faults.merge(*plan);
  }
  if (!pty && listen->count() == 0) return cli::usage_error(app, "--pty or --listen is required");

  std::unique_ptr<bootsim::ChipMemory> memory;
  if (!flash_path.empty() || !key_path.empty()) {
    if (flash_path.empty()) return cli::usage_error(app, "--key-block needs --flash");
    if (key_path.empty()) key_path = flash_path + ".key";
    std::string error;
    memory = bootsim::ChipMemory::open_files(flash_path, key_path, &error);
    if (!memory) {
      std::fprintf(stderr, "bootsim: %s\n", error.c_str());
      return 1;
    }
  } else {
    memory = std::make_unique<bootsim::ChipMemory>();
  }

  std::unique_ptr<bootsim::ChipDebugger> debugger;
  if (gdb_port >= 0) {
    debugger = std::make_unique<bootsim::ChipDebugger>(*memory);
    std::string error;
    if (!debugger->start(static_cast<uint16_t>(gdb_port), &error)) {
      std::fprintf(stderr, "bootsim: --gdb: %s\n", error.c_str());
      return 1;
    }
    chip_options.cpu.gdb = &debugger->server();
  }

  std::string slave;
  int master = bootsim::open_chip_pty(&slave);
  if (master < 0) {
    std::fprintf(stderr, "bootsim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  // The boot word's change to "off" is said in any case; everything else only when verbose.
  port_options.note = [](const std::string& text) { std::fprintf(stderr, "bootsim: %s\n", text.c_str()); };
  if (verbose) port_options.log = [](const std::string& text) { std::fprintf(stderr, "bootsim: %s\n", text.c_str()); };
  bootsim::BootChip chip(*memory, chip_options);
  bootsim::ChipPort port(chip, master, std::move(port_options));
  g_port = &port;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  std::unique_ptr<bootsim::TcpBridge> bridge;
  if (listen->count() != 0) {
    std::string error;
    if (!(bridge = bootsim::TcpBridge::start(slave, listen_port, &error))) {
      std::fprintf(stderr, "bootsim: %s\n", error.c_str());
      return 1;
    }
  }
  std::printf("%s\n", bridge ? std::to_string(bridge->port()).c_str() : slave.c_str());
  std::fflush(stdout);
  // After the first line, which scripts read for the port.
  if (verbose)
    std::fprintf(stderr, "bootsim: boot word at 0x%08x: 0x%08x (the boot loader is %s)\n", CHIP_BOOT_CONFIG_WORD_ADDR,
                 chip.boot_word(), chip.boot_word() == CHIP_BOOT_DISABLE_VALUE ? "off" : "on");

  port.serve();
  g_port = nullptr;
  if (debugger) debugger->server().exited(0);
  ::close(master);
  return 0;
}
