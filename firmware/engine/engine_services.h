// The host services the firmware lends the matching library, and the table that carries them.
#pragma once
#include "binlib.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const bin_funcs_t bin_funcs_table;

// Sensor bus access. This board gives the firmware no bus to the sensor: the matching library
// reaches the sensor itself, so these report failure (non-zero) and read nothing.
u8 sensorRWReg(u8 reg, u8* value, u8 write);
u8 sensorSetMode(u8 mode);  // sensor_hw_mode; writes the mode's register code
u8 sensorReadLine(u8* buffer, u32 length);
u8 sensorReadFrame(u8* buffer, u32 length);

// Keyed embedded-flash operations over the chip's ROM routines; 0 on success, the ROM's result
// (1 failed, 2 out of range) otherwise. They reach the whole flash, past the first 512 KiB too.
u8 eflash_program_withkey(u32 addr, u32 word);
u8 eflash_bulk_program_withkey(u32 addr, const u32* words, u32 word_count);
u8 eflash_page_erase_withkey(u32 addr);

// There is no SPI flash on this board: both report failure.
u8 SPI_Flash_Read(u8* buffer, u32 addr, u32 length);
u8 SPI_Flash_Write_Sectors(const u8* buffer, u32 addr, u32 length);

#ifdef __cplusplus
}
#endif
