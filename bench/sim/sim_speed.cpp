// How fast virtual time runs on the simulated board, in virtual seconds per wall second:
// awake with USB power (the 1 ms tick running), with a connected central that reads an attribute
// and sends the lock a host request every second, and asleep.
#include <chrono>
#include <cstdio>
#include <string>

#include "board.h"
#include "central.h"

namespace {

// Only run_for sits between the two clock reads, so callers do their boot and settling first. 120
// virtual seconds in 0.1 s of wall time give 1200.
double ratio(sim::Board& board, double virtual_seconds) {
  const auto t0 = std::chrono::steady_clock::now();
  board.run_for(virtual_seconds);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return virtual_seconds / wall;
}

sim::BoardOptions options() {
  sim::BoardOptions o;
  o.firmware = LOCKFIRM_IMAGE;
  return o;
}

}  // namespace

int main() {
  double awake = 0, connected = 0, asleep = 0;
  {
    sim::Board board(options());
    board.power_on();
    board.set_usb(true);
    // Two virtual seconds pass before timing starts, which keeps the boot out of the ratio.
    board.run_for(2);
    awake = ratio(board, 120);
    if (board.sleeping()) std::fprintf(stderr, "warning: the board slept with USB power\n");
  }
  {
    sim::Board board(options());
    board.power_on();
    board.run_for(2);
    sim::Central& phone = board.central();
    sim::GattDatabase db;
    if (!phone.discover(&db)) std::fprintf(stderr, "warning: discovery failed: %s\n", phone.error().c_str());
    // A host handshake frame, answered with a notification.
    const std::vector<uint8_t> handshake = {0xEF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x23, 0x13};
    // Both clocks start here, after discovery, so connecting costs nothing in the result.
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t v0 = board.now_ns();
    size_t answers = 0;
    for (int s = 0; s < 120; s++) {
      sim::att::Pdu answer;
      if (phone.read(0x0004, &answer)) answers++;
      phone.write_receive(handshake);
      // The deadline counts from v0, not from now, so the time the read and write took comes out
      // of the same second: round 0 ends at v0 + 1 s, round 119 at v0 + 120 s.
      board.run_until_ns(v0 + 1000000000ull * (s + 1));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Uses the virtual time that really passed, which stays right if an exchange overran its
    // second.
    connected = static_cast<double>(board.now_ns() - v0) / 1e9 / wall;
    if (answers != 120 || phone.notifications().size() != 120)
      std::fprintf(stderr, "warning: %zu reads and %zu requests of 120 answered\n", answers, phone.notifications().size());
  }
  {
    sim::Board board(options());
    board.power_on();
    // Waits at most 600 steps of 0.1 s, 60 virtual seconds, and stops at the first step that ends
    // asleep.
    for (int i = 0; i < 600 && !board.sleeping(); i++) board.run_for(0.1);
    if (!board.sleeping()) std::fprintf(stderr, "warning: the board never went to sleep\n");
    // A week is 604800 virtual seconds, so the goal of 1000000x allows about 0.6 s of wall time.
    asleep = ratio(board, 7 * 24 * 3600.0);
  }
  std::printf("simulated board speed (virtual s per wall s)\n");
  std::printf("  awake, USB power, 1 ms tick: %12.0fx   goal >= 1000x      %s\n", awake, awake >= 1000 ? "met" : "MISSED");
  std::printf("  connected central, 1 req/s: %12.0fx   goal >= 1000x      %s\n", connected,
              connected >= 1000 ? "met" : "MISSED");
  std::printf("  asleep:                      %12.0fx   goal >= 1000000x   %s\n", asleep, asleep >= 1e6 ? "met" : "MISSED");
  // Missed goals and warnings show only in the text; the exit status stays 0.
  return 0;
}
