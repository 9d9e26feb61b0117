/* Interface between a debugger and a flash algorithm loaded into the target's RAM:
   the device description record the debugger reads from the image, and the entries it calls
   with the chip halted (arguments in r0..r3, static base in r9, result in r0, 0 = success). */
#ifndef PAGEWRIGHT_FLASHOS_H
#define PAGEWRIGHT_FLASHOS_H

#include <stddef.h>
#include <stdint.h>

#define FLASH_DRV_VERS 0x0101u /* interface version of the record */
#define ONCHIP 1u              /* DevType: on-chip flash */
#define SECTOR_NUM 512u        /* entries of the sector table */
#define SECTOR_END 0xFFFFFFFFu /* both fields of the table's end marker */

/* Function codes passed to Init and UnInit. */
#define FNC_ERASE 1u
#define FNC_PROGRAM 2u
#define FNC_VERIFY 3u

/* One run of equal sectors: sectors of szSector bytes from AddrSector (offset from DevAdr). */
struct FlashSectors {
  uint32_t szSector;
  uint32_t AddrSector;
};

struct FlashDevice {
  uint16_t Vers;
  char DevName[128];
  uint16_t DevType;
  uint32_t DevAdr;   /* flash start */
  uint32_t szDev;    /* bytes covered */
  uint32_t szPage;   /* bytes per ProgramPage call */
  uint32_t Res;
  uint8_t valEmpty;  /* content of erased flash; 3 padding bytes follow */
  uint32_t toProg;   /* ms the debugger waits for one ProgramPage */
  uint32_t toErase;  /* ms the debugger waits for one EraseSector */
  struct FlashSectors sectors[SECTOR_NUM];
};

/* The record is read by debuggers byte for byte, so its layout is fixed. */
_Static_assert(offsetof(struct FlashDevice, DevName) == 2, "DevName");
_Static_assert(offsetof(struct FlashDevice, DevType) == 130, "DevType");
_Static_assert(offsetof(struct FlashDevice, DevAdr) == 132, "DevAdr");
_Static_assert(offsetof(struct FlashDevice, valEmpty) == 148, "valEmpty");
_Static_assert(offsetof(struct FlashDevice, toProg) == 152, "toProg");
_Static_assert(offsetof(struct FlashDevice, sectors) == 160, "sectors");
_Static_assert(sizeof(struct FlashDevice) == 4256, "FlashDevice size");

#ifdef __cplusplus
extern "C" {
#endif

extern const struct FlashDevice FlashDevice;

int Init(unsigned long adr, unsigned long clk, unsigned long fnc);
int UnInit(unsigned long fnc);
int EraseChip(void);
int EraseSector(unsigned long adr);
int ProgramPage(unsigned long adr, unsigned long sz, unsigned char* buf);

#ifdef __cplusplus
}
#endif

#endif
