// The simulated touch-sensing controller: channel levels set by the test, scans that finish on
// their own while the controller is enabled (free running) or one at a time on request.
#pragma once
#include <cstdint>

namespace sim {

// Period of a free-running scan in normal and in low-power wake-up scanning.
constexpr uint64_t kTsiScanPeriodNs = 500000;
constexpr uint64_t kTsiWakeScanPeriodNs = 50000000;

// Level of hardware channel ch (0..15): the reading it gives at base code 32; every base-code
// step above or below moves the reading by 4, clipped to 0..255. 128 (mid-scale) after every chip reset.
void tsi_set_channel_level(unsigned ch, uint8_t level);
uint8_t tsi_channel_level(unsigned ch);
// The reading the data register of channel ch gives now.
uint8_t tsi_channel_reading(unsigned ch);

// Finish one scan now: in normal scanning the scan-finished flag is set, in low-power wake-up a
// channel above its wake-up threshold sets the wake-detect flag. Raises TSI_IRQn when the flag's
// interrupt is enabled in the controller; returns whether it did.
bool tsi_scan_frame();
// Scans finishing by themselves (on by default); tests that count frames turn it off.
void tsi_set_free_running(bool on);
// The controller's interrupt request: a status flag whose interrupt is enabled.
bool tsi_irq_line();

}  // namespace sim
