// Serial-controller library of the chip vendor (outside the firmware); the shapes the drivers use.
#pragma once
#include "chip_regs.h"
#include "lock_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SCI_TypeDef SCI_TypeDef;
#define SCI2 ((SCI_TypeDef*)(uintptr_t)SCI2_BASE_ADDR)

typedef struct {
  u8 Loop_Mode;
  u8 WireOR_Mode;
  u8 Input_Tied_To_TXD;
  u8 Use_9_DataBit;
  u8 AddrMark_Wake;
  u8 Idle_Line_Type;
  u8 Parity_Enable;
  u8 Odd_Parity;
  u8 Send_Break_Frame;
  u8 Stop_In_Doze;
} SCI_ControlConfig_t;

#define SCI_INT_TRANSMIT 0x80
#define SCI_INT_TRANSMIT_COMPLETE 0x40
#define SCI_INT_RECEIVE 0x20
#define SCI_INT_IDLE_LINE 0x10
#define SCIPURD_PUPSCI_MASK 0x01
#define SCI_SCIPURD_OFFSET 0x0C

void SCI_SetBaudrate(SCI_TypeDef* base, u32 clock, u32 baud);
void SCI_ControlConfig(SCI_TypeDef* base, const SCI_ControlConfig_t* config);
void SCI_EnableInterrupt(SCI_TypeDef* base, u8 mask);
void SCI_DisableInterrupt(SCI_TypeDef* base, u8 mask);
void SCI_EnableTransmit(SCI_TypeDef* base);
void SCI_EnableReceive(SCI_TypeDef* base);
u8 SCI_IsReceiveRegFull(SCI_TypeDef* base);
u8 SCI_ReadData(SCI_TypeDef* base);
u8 SCI_IsTransmitRegEmpty(SCI_TypeDef* base);
void SCI_WriteData(SCI_TypeDef* base, u8 byte);
u8 SCI_IsTransmitComplete(SCI_TypeDef* base);

#ifdef __cplusplus
}
#endif

// Register map of a serial controller block, as the library programs it.
#define SCI_BDH_OFFSET 0x00   // baud divider bits 12..8
#define SCI_BDL_OFFSET 0x01   // baud divider bits 7..0; writing it applies the divider
#define SCI_CR1_OFFSET 0x02
#define SCI_CR2_OFFSET 0x03   // interrupt enables (same bits as the masks), TE 0x08, RE 0x04, SBK 0x01
#define SCI_SR1_OFFSET 0x04   // TDRE 0x80, TC 0x40, RDRF 0x20
#define SCI_DRL_OFFSET 0x07   // data: reading takes the received byte, writing sends one
#define SCI_CR2_TE 0x08
#define SCI_CR2_RE 0x04
#define SCI_CR2_SBK 0x01
#define SCI_SR1_TDRE 0x80
#define SCI_SR1_TC 0x40
#define SCI_SR1_RDRF 0x20
#define SCI_CR1_LOOPS 0x80
#define SCI_CR1_SCISWAI 0x40
#define SCI_CR1_RSRC 0x20
#define SCI_CR1_M 0x10
#define SCI_CR1_WAKE 0x08
#define SCI_CR1_ILT 0x04
#define SCI_CR1_PE 0x02
#define SCI_CR1_PT 0x01
