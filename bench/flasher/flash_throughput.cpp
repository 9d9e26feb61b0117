// Programming an 80 KiB image into virtual chips whose line takes real time (115200 bit/s,
// 8 data bits, even parity, 1 stop bit), against the stop-and-wait bound of the protocol, and
// eight chips at once with serwick-flash --ports against one.
//
//   flasher_bench [CHIPS]   (default 8)
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "rsa_key_file.h"
#include "serwick.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kBaud = 115200;
constexpr uint32_t kBitsPerByte = 11;  // start, 8 data, parity, stop: 8E1 on a real line
constexpr uint32_t kFrameData = 128;
constexpr uint32_t kFrameBytes = 134;  // 6 header + 128 data
constexpr uint32_t kAnswerBytes = 4;
constexpr size_t kImageBytes = 80 * 1024;
constexpr uint32_t kFlashBase = 0x08000000u;
constexpr double kThroughputGoal = 0.98;
constexpr double kParallelGoal = 1.15;

// Bytes per second when every frame waits for its answer and nothing else costs time.
constexpr double stop_and_wait_bound(uint32_t bits_per_byte) {
  return double(kFrameData) * kBaud / (double(kFrameBytes + kAnswerBytes) * bits_per_byte);
}

// Bits per byte the virtual line charges: the chip times bytes by the settings the terminal
// keeps, and a pseudo-terminal may drop the parity bit a client asks for.
uint32_t bits_on_line(const std::string& pty) {
  int fd = open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios t{};
  if (fd < 0 || tcgetattr(fd, &t) != 0) {
    if (fd >= 0) close(fd);
    return kBitsPerByte;
  }
  cfmakeraw(&t);
  t.c_cflag |= PARENB;
  t.c_cflag &= ~(PARODD | CSTOPB);
  tcsetattr(fd, TCSANOW, &t);
  tcgetattr(fd, &t);
  close(fd);
  return 1 + 8 + ((t.c_cflag & PARENB) ? 1 : 0) + 1;
}

struct Phases {
  Clock::time_point start, program_start;
};

void SERWICK_CALL mark_phase(void* user, const char*) {
  auto* p = static_cast<Phases*>(user);
  p->program_start = Clock::now();  // the second text starts programming; the first is erase
}
void SERWICK_CALL ignore_progress(void*, int32_t) {}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Erase, program and verify through the library's table on one chip, timing each phase.
bool library_phases(const std::string& pty, std::vector<uint8_t>& image, const flasher::RsaKey& key, int report_fd) {
  const uint32_t line_bits = bits_on_line(pty);
  const UART_FUN_LIST* t = nullptr;
  UART_GetFunList(&t);
  UART_PORT_CONFIG port{pty.c_str(), kBaud, 2, 1, 8, 0, {0, 0}};
  UART_HANDLE h = nullptr;
  uint32_t s = t->UART_Open(&port, &h);
  if (s == 0) s = t->UART_Authenticate(h, key.private_exponent.data(), flasher::kRsaKeyBytes, key.modulus.data(),
                                       flasher::kRsaKeyBytes);
  Phases phases;
  UART_TRANSFER transfer{kFlashBase, image.data(), uint32_t(image.size()), &phases, mark_phase, ignore_progress, 0, 0};
  Clock::time_point end_download, end_verify;
  if (s == 0) {
    phases.start = Clock::now();
    s = t->UART_Download(h, &transfer);
    end_download = Clock::now();
  }
  if (s == 0) {
    s = t->UART_Verify(h, &transfer);
    end_verify = Clock::now();
  }
  if (h) t->UART_Close(h);
  if (s != 0) {
    dprintf(report_fd, "library run failed: 0x%08x\n", s);
    return false;
  }
  const double bytes = double(image.size());
  const double erase = seconds(phases.start, phases.program_start);
  const double program = seconds(phases.program_start, end_download);
  const double verify = seconds(end_download, end_verify);
  const double bound = stop_and_wait_bound(kBitsPerByte);
  dprintf(report_fd, "stop-and-wait bound      %8.0f B/s  (128 of 134+4 bytes at %u bit/s, %u bits per byte)\n", bound,
              kBaud, kBitsPerByte);
  dprintf(report_fd, "erase                    %8.3f s\n", erase);
  dprintf(report_fd, "program                  %8.3f s   %8.0f B/s  %.3f of the bound\n", program, bytes / program,
              bytes / program / bound);
  dprintf(report_fd, "verify (SM3 on the chip) %8.3f s\n", verify);
  dprintf(report_fd, "program + verify         %8.3f s   %8.0f B/s  %.3f of the bound\n", program + verify,
              bytes / (program + verify), bytes / (program + verify) / bound);
  dprintf(report_fd, "whole download + verify  %8.3f s   %8.0f B/s  %.3f of the bound (erase included)\n",
              erase + program + verify, bytes / (erase + program + verify),
              bytes / (erase + program + verify) / bound);
  // The goal is judged against the bound of the line as the chip timed it.
  const double line_bound = stop_and_wait_bound(line_bits);
  const double ratio = bytes / (program + verify) / line_bound;
  if (line_bits != kBitsPerByte)
    dprintf(report_fd, "the pseudo-terminal carried %u bits per byte (parity dropped): bound there %.0f B/s\n", line_bits,
                line_bound);
  dprintf(report_fd, "program + verify against the line's bound: %.3f  goal >= %.2f  %s\n", ratio, kThroughputGoal,
              ratio >= kThroughputGoal ? "met" : "MISSED");
  return true;
}

double timed_flash(const std::vector<std::string>& args) {
  std::vector<std::string> argv{FLASHER_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  auto start = Clock::now();
  flasher_test::RunResult r = flasher_test::run(argv);
  double t = seconds(start, Clock::now());
  if (r.exit_code != 0) {
    std::printf("serwick-flash failed:\n%s%s", r.out.c_str(), r.err.c_str());
    return -1;
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int chips = argc > 1 ? std::atoi(argv[1]) : 8;
  if (chips < 1) chips = 8;
  flasher_test::ScratchDir dir;
  std::vector<uint8_t> image = flasher_test::random_bytes(kImageBytes, 80);
  flasher_test::write_bytes(dir / "image.bin", image);
  flasher_test::write_test_key(dir / "key.pem");
  flasher::RsaKey raw;
  std::string error;
  if (!flasher::load_rsa_key((dir / "key.pem").string(), &raw, &error)) return 1;
  const std::vector<std::string> line_rate{"--line-rate"};

  std::printf("80 KiB image, line rate 115200 bit/s 8E1\n\n");
  std::fflush(stdout);
  {
    flasher_test::VirtualChip chip(BOOTSIM_PATH, dir, "phases", line_rate);
    if (chip.pty.empty()) return 1;
    // The library's key holder prints the public key on standard output; keep it out of the report.
    int report = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    bool ok = library_phases(chip.pty, image, raw, report);
    std::fflush(stdout);
    dup2(report, STDOUT_FILENO);
    close(report);
    if (!ok) return 1;
  }

  std::vector<std::unique_ptr<flasher_test::VirtualChip>> farm;
  std::string ports;
  for (int i = 0; i < chips; ++i) {
    farm.push_back(std::make_unique<flasher_test::VirtualChip>(BOOTSIM_PATH, dir, "chip" + std::to_string(i), line_rate));
    if (farm.back()->pty.empty()) return 1;
    ports += (i ? "," : "") + farm.back()->pty;
  }
  const std::string key = (dir / "key.pem").string(), img = (dir / "image.bin").string();
  double one = timed_flash({"--port", farm.front()->pty, "--key", key, "download", img});
  double many = timed_flash({"--ports", ports, "--key", key, "download", img});
  if (one <= 0 || many <= 0) return 1;
  double ratio = many / one;
  std::printf("\nserwick-flash download, 1 chip   %8.3f s\n", one);
  std::printf("serwick-flash download, %d chips %8.3f s   %.3f of one  goal <= %.2f  %s\n", chips, many, ratio,
              kParallelGoal, ratio <= kParallelGoal ? "met" : "MISSED");
  return 0;
}
