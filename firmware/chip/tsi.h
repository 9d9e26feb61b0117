// Touch-sensing key driver: up to 12 keys on any 12 of the controller's 16 channels. Calibrates
// the channels, collects scan frames in the controller's interrupt, filters them, tracks a
// per-channel baseline, reports each press once and arms the controller to wake the chip.
#pragma once
#include "chip_regs.h"
#include "lock_types.h"

// Controller registers (byte offsets from TSI_BASE_ADDR).
#define TSI_SR_OFFSET 0x00u        // status: wake-detect and scan-finished flags, write 1 to clear
#define TSI_IER_OFFSET 0x04u       // interrupt enables
#define TSI_SCR_OFFSET 0x08u       // scan set-up
#define TSI_CR_OFFSET 0x0Cu        // enable and low-power wake-up bits
#define TSI_LPCR_OFFSET 0x10u      // low-power wake-up timing
#define TSI_CALR_OFFSET 0x18u      // calibration control
#define TSI_DR_OFFSET 0x1Cu        // data of channel n at + 4 n; low byte is the reading
#define TSI_BCR_OFFSET 0x64u       // base code of channel n at + n (8 bit, 6 used)
// Channel enable mask in bits 0-15 with the scan-mode bits above. Channel 6's pad doubles as the
// start-up strap input: the boot-loader recovery code clears bit 6 here to free that pad.
#define TSI_CHEN_OFFSET 0x74u
#define TSI_WTHR_OFFSET 0x80u      // wake-up thresholds, four channels per word at + 4 (n / 4)
#define TSI_CLR_OFFSET 0x90u       // coarse level of channel n at + n (8 bit)

#define TSI_REG(off) (TSI_BASE_ADDR + (off))
#define TSI_DR_ADDR(n) (TSI_BASE_ADDR + TSI_DR_OFFSET + 4u * (n))
#define TSI_BCR_ADDR(n) (TSI_BASE_ADDR + TSI_BCR_OFFSET + (n))
#define TSI_CLR_ADDR(n) (TSI_BASE_ADDR + TSI_CLR_OFFSET + (n))
#define TSI_WTHR_ADDR(n) (TSI_BASE_ADDR + TSI_WTHR_OFFSET + 4u * ((n) / 4u))

#define TSI_SR_AWD 0x00000080u         // wake detect
#define TSI_SR_EOS 0x00020000u         // scan finished
#define TSI_IER_EOS 0x40000000u        // scan-finished interrupt
#define TSI_IER_AWD 0x20000000u        // wake-detect interrupt
#define TSI_SCR_NORMAL 0x40000089u
#define TSI_SCR_LOWPOWER 0x500000A1u
#define TSI_CR_EN 0x00000001u
#define TSI_CR_LOWPOWER 0xE0000000u    // bits 29 to 31
#define TSI_LPCR_LOWPOWER 0x000002E0u
#define TSI_CALR_CALIBRATE 0x400000F0u
#define TSI_CALR_RUN_BIT 0x40000000u   // cleared once calibration is done
#define TSI_CALR_LOWPOWER 0x000000F0u
#define TSI_CHEN_NORMAL 0xFF000000u    // alone: every channel off
#define TSI_CHEN_LOWPOWER 0x80FF0000u
#define TSI_CHEN_MASK 0x0000FFFFu

// The controller's clock bit in the clock and power module, pulsed before configuring.
#define TSI_CPM_CTRL_ADDR (CPM_BASE_ADDR + 0xBCu)
#define TSI_CPM_CTRL_BIT 0x00800000u

// Battery-backed NVRAM of the power control block: the baseline table survives low power there.
#define PCI_BASE_ADDR 0x40034000u
#define PCI_SR_ADDR (PCI_BASE_ADDR + 0x00u)        // status, write 1 to clear
#define PCI_NVRAM_CR_ADDR (PCI_BASE_ADDR + 0x04u)  // NVRAM write state, 0 when idle
#define TSI_NVRAM_ADDR (PCI_BASE_ADDR + 0x104u)

#define TSI_CHANNELS 16u      // hardware channels of the controller
#define TSI_KEYS 12u          // logical channels the driver serves
#define TSI_SAMPLE_SLOTS 25u  // sample words per channel in the raw sample area
#define MEAN_FILTER_CNT 32u
#define MEAN_FILTER_K 8u
#define TSI_FILTERED (MEAN_FILTER_CNT - MEAN_FILTER_K)  // 24 averaged values per frame
#define TSI_OFFSETBOX_DEPTH 5u
#define TSI_OFFSETBOX_BYTES (TSI_KEYS * TSI_OFFSETBOX_DEPTH)  // 60 bytes of baselines
#define TSI_NO_KEY 0xAAu    // TSI_Key_Data: nothing pressed
#define TSI_NO_NEWS 0xFFu   // TSI_Key_Data: no frame ready, or the pressed key was already reported

#ifdef __cplusplus
extern "C" {
#endif

void TSI_Init(u16 mask);
void TSI_IRQHandler(void);
u8 TSI_Key_Data(void);
void Config_TSI_Lowpower_Wakeup(u16 mask);
void TSI_Wakeup_Re_init(u16 mask);
u32 Get_Channel_Data(u16 mask);

void TSI_Interrupt_Open(void);
void TSI_Interrupt_Close(void);
void TSI_Disable(void);
void Clear_AWD_IRQ_flag(void);
void TSI_ClearScanFinishStatus(void);
void TSI_WaitScanFinishStatus(void);
u8 Save_TSI_Threshold_Val_NVRAM(const u8* src, u32 len);
void offsetbox_init(void);
void tsi_delay(u32 n);
void tsi_data_Print(void);

// Frame filter of logical channel ch: spike removal on the CNT source bytes in place, a K-wide
// moving average into dst (CNT - K values), the gain transform against the channel's baseline,
// and baseline tracking on the untransformed averages.
void mean_filter_2(u8* src, u8* dst, u8 K, u8 CNT, u8 limit, u8 gain, u8 mid, u8 ch);

#ifdef __cplusplus
}
#endif
