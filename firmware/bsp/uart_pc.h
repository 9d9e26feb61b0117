// Host UART driver on serial controller 2: interrupt-fed receive ring, bursts cut by the burst
// rule below and handed to the board layer, polled sending, baud changes.
//
// Burst rule, applied on every tick of the window timer (a few byte times apart): the waiting
// bytes are delivered as one burst
//  - as soon as a tick finds no new byte and they begin with whole host frames (by their length
//    fields): those frames are delivered, a frame still arriving behind them stays in the ring;
//  - otherwise once the line has been quiet for the host protocol's byte-stream gap (20 ms),
//    whatever they hold;
//  - at once when the ring is full.
// So a pause inside a frame shorter than the gap never cuts it, and frames sent back to back
// without a pause still form one burst.
#pragma once
#include "host_frame_layout.h"
#include "lock_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define USART_REC_LEN 256
#define RX_MASK 0x00FF
#define RX_BUF_F 0x01
#define RX_BUF_E 0x02
#define REC_COVER_MODE 1
#define REC_STOP_MODE 2
#define USART_REC_MODE REC_STOP_MODE
#define UART_BURST_GAP_US (NREC_TIMEOUT * 1000u)

typedef struct {
  volatile u8 rx_buf[USART_REC_LEN];
  volatile u16 rx_seek;
  volatile u16 rx_size;
  volatile u8 rx_stat;
} USARTypDef;

extern USARTypDef uart_tag;

// What the driver calls above itself, handed in by the platform: the receiver of every burst (the
// board layer's UART receive callback) and, on every window tick it counts, the watchdog count.
typedef struct {
  u8 (*receive)(u8* buf, u16 size);
  u32 (*count_tick)(void);
} uartUpcalls;

void uartSetUpcalls(const uartUpcalls* upcalls);  // none: bursts are taken and dropped
void uartInit(u32 baudrate);
void uartSetTickPeriod(u32 period_us);  // the window timer's period, for counting quiet time
void uartISR(void);
void Uart_timer_isr(void);
void uartReadBuff(void);
u8 uartReadByte(s32* ch);
s32 uartCheckData(void);
void uartSendBuff(u8* dat, u32 len);
s32 uartSendBuffEmpty(void);
s32 uartTransmitComplete(void);
void uartSetBaudrate(u32 baudrate);
void uartEnableReceive(void);
void uartDisableReceive(void);

#ifdef __cplusplus
}
#endif
