// The stand-in matching library's entry points and the layout of its image in flash: entry 0
// holds the magic, entries 1-6 the entry points, then the version, the entry count and a name.
#pragma once
#include <stdint.h>

#include "binlib.h"

namespace sim {

constexpr uint32_t kEngineImageMagic = 0x44545351u;  // "QSTD"
constexpr uint32_t kEngineImageVersion = 0x00010000u;
constexpr uint32_t kEngineNameAddr = FUNC_TABLE_START + 4 * (BINLIB_ENTRY_COUNT + 2);
constexpr char kEngineName[] = "stand-in matcher";

// Finger identities with a reserved meaning, so scripts can show every error path.
constexpr int kEngineRejectFirst = 900;     // 900-999: captured, but every placement is rejected
constexpr int kEngineBadImageFirst = 1000;  // 1000 and above: the capture gives a bad image

}  // namespace sim

extern "C" {
int binlib_init(const bin_funcs_t* host);
uint8_t binlib_api(uint8_t cmd, uint8_t* buf, uint32_t len);
void binlib_timer_isr(void);
void binlib_dbg_en(uint8_t on);
int binlib_init_buffer(uint32_t* buf, uint32_t len);
void binlib_init_data_bss_sections(void);
}
