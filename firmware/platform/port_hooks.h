// What the code common to every port needs from the port underneath it.
#pragma once
#include "platform.h"

#ifdef __cplusplus
extern "C" {
#endif

void port_motor_drive(motorRunState state);        // a new phase of the unlock cycle starts
void port_uart_send_mark(u8 begin);                 // brackets one send operation
void port_uart_window_period(u32 period_us);        // period of the host UART window tick
// Sleep until a wake source fires. Called with interrupts masked (PRIMASK set) and returns with
// them masked: a wake interrupt that became pending at any moment after the masking, before or
// during the call, must end the sleep at once (on the Cortex-M4, WFI wakes on a pending enabled
// interrupt even with PRIMASK set). The port restores what it stopped for the sleep before it
// returns; the pending handlers run when the caller unmasks.
void port_board_sleep(void);
u32 port_random32(void);                            // the radio's random source; 0 when it has none

// Called by the port on every 1 ms tick: wake-lock timeout and the board layer's tick functions.
void platform_tick_1ms(void);
// The host UART window timer: its period for a baud rate, and what each of its ticks runs.
u32 platform_uart_window_period_us(u32 baud);
void platform_uart_window_tick(void);

#ifdef __cplusplus
}
#endif
