// Entry points of the start-up code.
#pragma once

#include "chip_irq.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*vector_entry_t)(void);
#define CORE_VECTOR_COUNT 16
#define DEVICE_VECTOR_COUNT DEVICE_IRQ_COUNT
extern const vector_entry_t __Vectors[CORE_VECTOR_COUNT + DEVICE_VECTOR_COUNT];

void Reset_Handler(void);
void SystemInit(void);
void __main(void);  // C library entry: initialises data and calls main
void BSP_initialize(void);
void RTC_TimeStamp_Demo(void);  // the RTC driver demonstrated on the log; not called

#ifdef __cplusplus
}
#endif
