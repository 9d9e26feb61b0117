// bootsim: a virtual VXM3310S in boot-loader mode, served on a pseudo-terminal.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "boot_chip.h"
#include "chip_port.h"
#include "tcp_bridge.h"

namespace {

constexpr const char* kUsage =
    "usage: bootsim --pty [options]\n"
    "Serves a virtual VXM3310S in boot-loader mode on a pseudo-terminal; the slave's path is\n"
    "the first line of standard output. Clients may close and reopen it; the chip keeps\n"
    "serving until it is killed. Closing the port ends the authentication.\n"
    "\n"
    "  --pty               serve on a new pseudo-terminal (this or --listen is required)\n"
    "  --listen PORT       serve the pseudo-terminal on 127.0.0.1:PORT too (0: a free port), one\n"
    "                      client at a time; the first line of output is the TCP port\n"
    "  --flash FILE        keep the 1 MiB flash in FILE (created erased when missing); the key\n"
    "                      block goes to FILE.key unless --key-block names another file\n"
    "  --key-block FILE    keep the 512-byte key block in FILE (created blank when missing)\n"
    "  --not-cp-tested     the chip missed its CP test: the ROM word program refuses the\n"
    "                      boot-configuration word\n"
    "  --line-rate         bytes take their time on the line: 1 start bit, the data bits, the\n"
    "                      parity bit and the stop bits the client set on the port, at the port's\n"
    "                      speed until the set-baud command changes the chip's speed\n"
    "  --budget N          instructions an executed routine may run (default 2000000)\n"
    "  --fault SPEC        put faults on answers; may be given more than once\n"
    "  --help              this text\n"
    "\n"
    "Fault SPEC: comma-separated rules ACTION:WHICH[:OFFSET[:ARG]]\n"
    "  ACTION   drop      leave out ARG bytes (default 1) from OFFSET on\n"
    "           corrupt   XOR the byte at OFFSET with ARG (default 0xFF)\n"
    "           withhold  send the bytes before OFFSET, never the rest\n"
    "  WHICH    N         the N-th answer since start, from 1\n"
    "           cXX[#K]   the K-th answer (default first) to the command with hex code XX\n"
    "  OFFSET   byte index in the answer frame, 0 = start byte (default 0)\n"
    "  Each rule applies once. Examples: corrupt:c83:4  withhold:c45#3  drop:2:1:1\n";

bootsim::ChipPort* g_port = nullptr;

void on_signal(int) {
  if (g_port != nullptr) g_port->stop();
}

int usage_error(const std::string& what) {
  std::fprintf(stderr, "bootsim: %s\n%s", what.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool pty = false, listen = false;
  uint16_t listen_port = 0;
  std::string flash_path, key_path;
  bootsim::ChipOptions chip_options;
  bootsim::PortOptions port_options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--pty") {
      pty = true;
    } else if (a == "--listen") {
      if (!value(&v) || !bootsim::parse_tcp_port(v, &listen_port)) return usage_error("--listen needs a port number");
      listen = true;
    } else if (a == "--flash") {
      if (!value(&flash_path)) return usage_error("--flash needs a file");
    } else if (a == "--key-block") {
      if (!value(&key_path)) return usage_error("--key-block needs a file");
    } else if (a == "--not-cp-tested") {
      chip_options.cpu.not_cp_tested = true;
    } else if (a == "--line-rate") {
      port_options.line_rate = true;
    } else if (a == "--budget") {
      char* end = nullptr;
      if (!value(&v) || (chip_options.cpu.instruction_budget = std::strtoull(v.c_str(), &end, 0)) == 0 || *end)
        return usage_error("--budget needs a positive number");
    } else if (a == "--fault") {
      std::string error;
      if (!value(&v)) return usage_error("--fault needs a SPEC");
      auto plan = bootsim::FaultPlan::parse(v, &error);
      if (!plan) return usage_error(error);
      port_options.faults.merge(*plan);
    } else {
      return usage_error("unknown option " + a);
    }
  }
  if (!pty && !listen) return usage_error("--pty or --listen is required");

  std::unique_ptr<bootsim::ChipMemory> memory;
  if (!flash_path.empty() || !key_path.empty()) {
    if (flash_path.empty()) return usage_error("--key-block needs --flash");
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

  std::string slave;
  int master = bootsim::open_chip_pty(&slave);
  if (master < 0) {
    std::fprintf(stderr, "bootsim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  bootsim::BootChip chip(*memory, chip_options);
  bootsim::ChipPort port(chip, master, std::move(port_options));
  g_port = &port;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  std::unique_ptr<bootsim::TcpBridge> bridge;
  if (listen) {
    std::string error;
    if (!(bridge = bootsim::TcpBridge::start(slave, listen_port, &error))) {
      std::fprintf(stderr, "bootsim: %s\n", error.c_str());
      return 1;
    }
  }
  std::printf("%s\n", bridge ? std::to_string(bridge->port()).c_str() : slave.c_str());
  std::fflush(stdout);
  port.serve();
  g_port = nullptr;
  ::close(master);
  return 0;
}
