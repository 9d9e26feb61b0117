// Edge-port (general-purpose pin) driver of the microcontroller's forty port pins.
// The register block layout EPORT_t is shared with the companion core's two edge ports.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "chip_regs.h"
#include "lock_types.h"

// Register block of one edge port (eight pins). Byte registers except EPPAR. The struct gives
// the layout only: drivers reach the registers through reg_access at base + offsetof(...).
typedef struct {
  uint16_t EPPAR;  // pin assignment: two trigger bits per pin
  uint8_t EPIER;   // interrupt enable
  uint8_t EPDDR;   // direction, 1 = output
  uint8_t EPPDR;   // pin data: the level read at the pin
  uint8_t EPDR;    // data driven on outputs
  uint8_t EPPUER;  // pull-up enable
  uint8_t EPFR;    // flags, write 1 to clear
  uint8_t EPODER;  // open drain enable
  uint8_t EPLPR;   // level polarity, 1 = high level
} EPORT_t;

static_assert(sizeof(EPORT_t) == 10, "edge-port block is ten bytes");

// Address of register FIELD of the block at BASE (a uint32_t address or an EPORT_t*).
#define EPORT_REG_ADDR(base, field) ((uint32_t)(uintptr_t)(base) + (uint32_t)offsetof(EPORT_t, field))

#define EPORT ((EPORT_t*)(uintptr_t)EPORT_BASE_ADDR)
#define EPORT1 ((EPORT_t*)(uintptr_t)EPORT1_BASE_ADDR)
#define EPORT2 ((EPORT_t*)(uintptr_t)EPORT2_BASE_ADDR)
#define EPORT3 ((EPORT_t*)(uintptr_t)EPORT3_BASE_ADDR)
#define EPORT4 ((EPORT_t*)(uintptr_t)EPORT4_BASE_ADDR)

typedef enum {
  EPORT_PIN0 = 0, EPORT_PIN1, EPORT_PIN2, EPORT_PIN3, EPORT_PIN4, EPORT_PIN5, EPORT_PIN6, EPORT_PIN7,
  EPORT_PIN8, EPORT_PIN9, EPORT_PIN10, EPORT_PIN11, EPORT_PIN12, EPORT_PIN13, EPORT_PIN14, EPORT_PIN15,
  EPORT_PIN16, EPORT_PIN17, EPORT_PIN18, EPORT_PIN19, EPORT_PIN20, EPORT_PIN21, EPORT_PIN22, EPORT_PIN23,
  EPORT_PIN24, EPORT_PIN25, EPORT_PIN26, EPORT_PIN27, EPORT_PIN28, EPORT_PIN29, EPORT_PIN30, EPORT_PIN31,
  EPORT_PIN32, EPORT_PIN33, EPORT_PIN34, EPORT_PIN35, EPORT_PIN36, EPORT_PIN37, EPORT_PIN38, EPORT_PIN39,
} EPORT_PINx;

#define EPORT_PIN_COUNT 40u

// Interrupt modes of EPORT_Init / EPORT_ITTypeConfig.
typedef enum {
  LOW_LEVEL_INT = 0,
  HIGH_LEVEL_INT = 1,
  RISING_EDGE_INT = 2,
  FALLING_EDGE_INT = 3,
  RISING_FALLING_EDGE_INT = 4,
} EPORT_INT_MODE;

#ifndef FUNCTIONAL_STATE_DEFINED
#define FUNCTIONAL_STATE_DEFINED
typedef enum { DISABLE = 0, ENABLE = !DISABLE } FunctionalState;
#endif

// Per-pin configuration of EPORT_PinControlConfig.
typedef enum {
  EPORT_HIGH_LEVEL_TRIGGER = 0,
  EPORT_LOW_LEVEL_TRIGGER = 1,
  EPORT_RISING_EDGE_TRIGGER = 2,
  EPORT_FALLING_EDGE_TRIGGER = 3,
  EPORT_BOTH_EDGE_TRIGGER = 4,
} EPORT_TriggerMode_t;

typedef enum { EPORT_INPUT = 0, EPORT_OUTPUT = 1 } EPORT_Dir_t;

typedef struct {
  EPORT_TriggerMode_t TriggerMode;
  EPORT_Dir_t Direction;
  FunctionalState PullUp;
  FunctionalState OpenDrain;
} EPORT_ControlConfig_t;

// I/O controller registers that take pins from their other functions (offsets chosen for this chip).
#define IOCTRL_SWAP_CONTROL_OFFSET 0x1Cu
#define IOCTRL_CLKOUT_RSTOUT_CONTROL_OFFSET 0x24u
#define SWAP_CONTROL_REG (IOCTRL_BASE_ADDR + IOCTRL_SWAP_CONTROL_OFFSET)
#define CLKOUT_RSTOUT_CONTROL_REG (IOCTRL_BASE_ADDR + IOCTRL_CLKOUT_RSTOUT_CONTROL_OFFSET)

// Pin operations on the forty chip pins; -1 for a pin above 39.
s8 EPORT_ConfigGpio(EPORT_PINx GpioNo, u8 GpioDir);
s8 EPORT_ReadGpioData(EPORT_PINx GpioNo);
void EPORT_Init(EPORT_PINx PINx, EPORT_INT_MODE IntMode);
void EPORT_ITTypeConfig(EPORT_PINx IntNo, EPORT_INT_MODE IntMode);
void EPORT_ITConfig(EPORT_PINx IntNo, FunctionalState NewState);

// Block-level operations (pin 0..7 within the block).
void EPORT_PinControlConfig(EPORT_t* eport, u8 pin, const EPORT_ControlConfig_t* config);
void EPORT_EnableInterrupt(EPORT_t* eport, u8 pin);
void EPORT_DisableInterrupt(EPORT_t* eport, u8 pin);
void EPORT_ClearInterrupt(EPORT_t* eport, u8 pin);
u8 EPORT_IsInterrupt(EPORT_t* eport, u8 pin);
u8 EPORT_ReadPort(EPORT_t* eport);
void EPORT_WritePort(EPORT_t* eport, u8 level);
u8 EPORT_ReadPin(EPORT_t* eport, u8 pin);
void EPORT_WritePin(EPORT_t* eport, u8 pin, u8 level);
