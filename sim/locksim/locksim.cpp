// locksim: the virtual lock. Runs the firmware on the simulated board, driven by a script or,
// with --uart-pty and --realtime, by outside programs on the host UART.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "board.h"
#include "scenario.h"
#include "standin_engine.h"
#include "target_chip.h"

namespace {

void usage() {
  std::cout << "usage: locksim [--script FILE|-] [--flash FILE] [--uart-pty] [--realtime] [--clock T]\n"
               "               [--strap] [--no-engine] [--trace FILE] [--firmware IMAGE]\n"
               "               [--target IMAGE.elf|flash]\n"
               "Runs the lock firmware on the simulated board and prints its trace.\n"
               "Without --script it runs until interrupted (in real time).\n";
}

std::string default_image() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (exe.parent_path() / LOCKSIM_FIRMWARE_NAME).string();
}

struct Pty {
  int master = -1;
  std::string path;
  bool open_pty() {
    int slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    // Keep the slave open ourselves so the line survives clients that come and go.
    path = name;
    fcntl(master, F_SETFL, O_NONBLOCK);
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  sim::BoardOptions opt;
  std::string script, trace_file;
  std::string target;  // an ELF image, or "flash": run the emulated chip on what the flash holds
  bool uart_pty = false, realtime = false;  // realtime: pace virtual time to the wall clock
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](const char* what) -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "locksim: " << a << " needs " << what << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--script") script = value("a file");
    else if (a == "--flash") opt.flash_file = value("a file");
    else if (a == "--uart-pty") uart_pty = true;
    else if (a == "--realtime") realtime = true;
    else if (a == "--clock") opt.clock_unix = static_cast<uint32_t>(std::strtoul(value("UNIX seconds").c_str(), nullptr, 0));
    else if (a == "--strap") opt.strap = true;
    else if (a == "--no-engine") opt.no_engine = true;
    else if (a == "--trace") trace_file = value("a file");
    else if (a == "--firmware") opt.firmware = value("an image");
    else if (a == "--target") target = value("an ELF image or flash");
    else if (a == "-h" || a == "--help") return usage(), 0;
    else {
      std::cerr << "locksim: unknown option " << a << "\n";
      usage();
      return 2;
    }
  }
  if (opt.firmware.empty()) opt.firmware = default_image();
  if (script.empty()) realtime = true;

  Pty pty;
  if (uart_pty) {
    if (!pty.open_pty()) {
      std::cerr << "locksim: cannot open a pseudo-terminal: " << std::strerror(errno) << "\n";
      return 1;
    }
    std::cout << pty.path << std::endl;
  }

  sim::Board board(opt);
  std::string err;
  if (!opt.flash_file.empty() && !board.flash().attach_file(opt.flash_file, &err)) {
    std::cerr << "locksim: " << err << "\n";
    return 1;
  }
  std::unique_ptr<sim::target::TargetChip> chip;
  if (!target.empty()) {
    chip = sim::target::attach_target(board, target, opt.no_engine, &err);
    if (!chip) {
      std::cerr << "locksim: " << err << "\n";
      return 1;
    }
  } else if (!opt.no_engine) {
    // The matching library is flashed separately from the firmware, as on the production line.
    sim::engine_flash_standin(board);
  }
  board.trace().echo_to(stdout);
  std::FILE* trace_out = nullptr;
  if (!trace_file.empty()) {
    trace_out = std::fopen(trace_file.c_str(), "w");
    if (!trace_out) {
      std::cerr << "locksim: " << trace_file << ": " << std::strerror(errno) << "\n";
      return 1;
    }
    board.trace().echo_to(trace_out);
  }
  if (pty.master >= 0)
    board.on_uart_tx([&pty](uint8_t b) { (void)!write(pty.master, &b, 1); });
  if (!board.power_on(&err)) {
    std::cerr << "locksim: " << err << "\n";
    return 1;
  }

  // Real time: run in 1 ms slices, each paced to the wall clock, feeding the host UART from the pty.
  const auto wall0 = std::chrono::steady_clock::now();
  const uint64_t virt0 = board.now_ns();
  auto runner = [&](sim::Board& b, double seconds) {
    if (!realtime && pty.master < 0) return b.run_for(seconds);
    const uint64_t until = b.now_ns() + static_cast<uint64_t>(seconds * 1e9 + 0.5);
    while (b.now_ns() < until) {
      if (pty.master >= 0) {
        uint8_t buf[512];
        ssize_t n = read(pty.master, buf, sizeof buf);
        if (n > 0) b.uart_receive(std::vector<uint8_t>(buf, buf + n));
      }
      b.run_until_ns(std::min(until, b.now_ns() + 1000000));
      if (b.stopped_early()) return;
      if (realtime) std::this_thread::sleep_until(wall0 + std::chrono::nanoseconds(b.now_ns() - virt0));
    }
  };

  int status = 0;
  if (!script.empty()) {
    sim::Scenario scenario(board, std::cerr, runner);
    bool ok;
    if (script == "-") {
      ok = scenario.run(std::cin);
    } else {
      std::ifstream in(script);
      if (!in) {
        std::cerr << "locksim: cannot read " << script << "\n";
        return 2;
      }
      ok = scenario.run(in);
    }
    status = ok ? 0 : 1;
  } else {
    for (;;) runner(board, 3600);
  }
  board.power_cycle();
  chip.reset();
  if (trace_out) std::fclose(trace_out);
  return status;
}
