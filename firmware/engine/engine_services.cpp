/*
 * Fills the table of host calls that the matching library receives. Programming and erasing share
 * one wrapper that opens write permission, runs the chip routine and closes permission again; a
 * single word goes through the bulk path as a count of one. The sensor and SPI flash entries only
 * report failure.
 */
#include "engine_services.h"

#include "platform.h"
#include "qvfp.h"
#include "vendor_support.h"

namespace {

constexpr u8 kSensorModeReg = 0x00;
constexpr u8 kNoDevice = 1;
// Indexed by sensor_hw_mode, so the order must match that enum: mode 2 selects 0x88.
constexpr u8 kModeCodes[] = {QV_POWERDOWN_MODE, QV_DETECT_MODE, QV_CAPTURE_MODE, QV_RESET_MODE};

// Programming and erasing run with write permission open, and only for the one operation.
template <typename Op>
u8 keyed(Op op) {
  platform_fs_open();
  const u8 result = op();
  // Reached after a failed operation too, so an error result does not leave write permission open.
  platform_fs_close();
  return result;
}

}  // namespace

extern "C" {

// Filled by position: swapping two entries with the same signature would still compile.
const bin_funcs_t bin_funcs_table = {
    platform_uart_send_buff,
    platform_timer_ms_tick,
    sensorRWReg,
    sensorSetMode,
    sensorReadLine,
    sensorReadFrame,
    eflash_program_withkey,
    eflash_bulk_program_withkey,
    eflash_page_erase_withkey,
    SPI_Flash_Read,
    SPI_Flash_Write_Sectors,
};

u8 sensorRWReg(u8, u8*, u8) { return kNoDevice; }

u8 sensorSetMode(u8 mode) {
  if (mode >= sizeof kModeCodes) return kNoDevice;
  u8 code = kModeCodes[mode];
  return sensorRWReg(kSensorModeReg, &code, 1);
}

u8 sensorReadLine(u8*, u32) { return kNoDevice; }
u8 sensorReadFrame(u8*, u32) { return kNoDevice; }

u8 eflash_program_withkey(u32 addr, u32 word) { return eflash_bulk_program_withkey(addr, &word, 1); }

u8 eflash_bulk_program_withkey(u32 addr, const u32* words, u32 word_count) {
  // Tested before permission is opened, so a null source never reaches the ROM routine.
  if (!words) return EFLASH_PROG_ERASE_FAIL;
  return keyed([&] { return EFlash_Bulk_Program(addr, word_count, words); });
}

u8 eflash_page_erase_withkey(u32 addr) {
  return keyed([&] { return EFlash_Page_Erase(addr & ~PAGE_MASK); });
}

u8 SPI_Flash_Read(u8*, u32, u32) { return kNoDevice; }
u8 SPI_Flash_Write_Sectors(const u8*, u32, u32) { return kNoDevice; }

}  // extern "C"
