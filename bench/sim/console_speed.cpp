// How fast the firmware's debug log goes through the simulated board: characters a second of
// the console's busy-wait (status register until the transmit register is empty, then the data
// register), on a board with no firmware, driven from this thread as a fuzz rig drives it, and
// the register accesses that took. A fuzz input of the BLE protocols writes hundreds of them.
#include <chrono>
#include <cstdio>

#include "board.h"
#include "chip_reg_map.h"

int main() {
  namespace sci = sim::chip::sci2;
  sim::Board board{sim::BoardOptions{}};
  board.power_on();
  const char text[] = "vornel rx 00112233445566778899aabbccddeeff state 3 token 12345678\r\n";
  constexpr int kLines = 40000;
  size_t accesses = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int n = 0; n < kLines; n++) {
    for (const char* c = text; *c; c++) {
      do accesses++;
      while (!(board.reg_read(sci::kSr1, 1) & sci::kSr1Tdre));
      board.reg_write(sci::kDrl, 1, static_cast<uint8_t>(*c));
      accesses++;
    }
    if (n % 1000 == 999) board.trace().clear();  // as a rig puts its trace back
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double chars = static_cast<double>(kLines) * (sizeof text - 1);
  std::printf("console through the simulated serial line\n");
  std::printf("  %10.0f characters/s   %6.1f ns a register access (%.2f accesses a character)\n", chars / wall,
              wall * 1e9 / static_cast<double>(accesses), static_cast<double>(accesses) / chars);
  return 0;
}
