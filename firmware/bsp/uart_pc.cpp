#include "uart_pc.h"

#include <string.h>

#include "chip_irq.h"
#include "clock_power.h"
#include "cpu_irq.h"
#include "vendor_sci.h"

static u32 tick_period_us;
static u32 quiet_us;      // since the last tick that found a new byte
static u16 last_rx_size;  // where the receive interrupt stood at the last tick
static u8 rx_lock_buf[USART_REC_LEN];
static const uartUpcalls* upcalls;

// Ring updates outside the receive interrupt run with that interrupt masked; the lock task's
// byte reads also mask the window tick so the two consumers never move rx_seek together.
static void rx_mask(void) { nvic_disable_irq(SCI2_IRQn); }
static void rx_unmask(void) { nvic_enable_irq(SCI2_IRQn); }

static void ring_reset(void) {
  memset((void*)&uart_tag, 0, sizeof uart_tag);
  uart_tag.rx_stat = RX_BUF_E;
  last_rx_size = 0;
  quiet_us = 0;
}

extern "C" {

USARTypDef uart_tag;

void uartSetUpcalls(const uartUpcalls* up) { upcalls = up; }

void uartInit(u32 baudrate) {
  SCI_SetBaudrate(SCI2, g_ips_clk, baudrate);
  const SCI_ControlConfig_t line = {};
  SCI_ControlConfig(SCI2, &line);
  SCI_DisableInterrupt(SCI2, 0xF0);
  SCI_EnableInterrupt(SCI2, SCI_INT_RECEIVE);
  SCI_EnableTransmit(SCI2);
  SCI_EnableReceive(SCI2);
  reg_set8(SCI2_BASE_ADDR + SCI_SCIPURD_OFFSET, SCIPURD_PUPSCI_MASK);
  nvic_enable_irq(SCI2_IRQn);
  const u32 m = cpu_irq_save();
  ring_reset();
  cpu_irq_restore(m);
}

void uartISR(void) {
  if (!SCI_IsReceiveRegFull(SCI2)) return;
  const u8 byte = SCI_ReadData(SCI2);
  rx_mask();
  if (!(uart_tag.rx_stat & RX_BUF_F)) {
    uart_tag.rx_buf[uart_tag.rx_size] = byte;
    uart_tag.rx_size = (uart_tag.rx_size + 1) & RX_MASK;
    if (uart_tag.rx_size == uart_tag.rx_seek) uart_tag.rx_stat = uart_tag.rx_stat | RX_BUF_F;
    uart_tag.rx_stat = uart_tag.rx_stat & (u8)~RX_BUF_E;
  }
  rx_unmask();
}

s32 uartCheckData(void) {
  rx_mask();
  const s32 waiting = uart_tag.rx_seek != uart_tag.rx_size || (uart_tag.rx_stat & RX_BUF_F);
  rx_unmask();
  return waiting ? 1 : 0;
}

void uartSetTickPeriod(u32 period_us) { tick_period_us = period_us; }

// Bytes waiting, with the ring held still; a full ring holds USART_REC_LEN.
static u16 waiting_count(void) {
  return (uart_tag.rx_stat & RX_BUF_F) ? USART_REC_LEN : (u16)((uart_tag.rx_size - uart_tag.rx_seek) & RX_MASK);
}

static u8 waiting_byte(u16 offset) { return uart_tag.rx_buf[(uart_tag.rx_seek + offset) & RX_MASK]; }

// Bytes of the whole host frames the waiting bytes begin with; 0 when the first is not whole yet
// or the bytes do not begin with a frame head.
static u16 whole_frames(u16 waiting) {
  u16 at = 0;
  while (waiting - at >= FRAME_STA_LEN && waiting_byte(at) == FRAME_START_HIGH &&
         waiting_byte((u16)(at + 1)) == FRAME_START_LOW) {
    const u32 len = (u32)waiting_byte((u16)(at + FRAME_LEN_HIGH)) << 8 | waiting_byte((u16)(at + FRAME_LEN_LOW));
    const u32 frame = FRAME_STA_LEN + len;
    if (at + frame > waiting) break;
    at = (u16)(at + frame);
  }
  return at;
}

// Bytes before the first frame head when the waiting bytes do not begin with one (line noise, a
// break as a port opens): handed over alone, so that the frame after them is a burst of its own
// rather than the tail of a burst its head does not begin. 0 when they begin with a head or hold
// none (a last 0xEF may be a head's first byte).
static u16 leading_noise(u16 waiting) {
  if (waiting >= 2 && waiting_byte(0) == FRAME_START_HIGH && waiting_byte(1) == FRAME_START_LOW) return 0;
  for (u16 at = 1; at < waiting; at++)
    if (waiting_byte(at) == FRAME_START_HIGH && (at + 1 == waiting || waiting_byte((u16)(at + 1)) == FRAME_START_LOW))
      return at;
  return 0;
}

// Takes COUNT bytes (all waiting when it exceeds them) out of the ring and hands them over.
static void uart_deliver(u16 count) {
  rx_mask();
  const u16 waiting = waiting_count();
  if (count > waiting) count = waiting;
  for (u16 i = 0, at = uart_tag.rx_seek; i < count; i++, at = (at + 1) & RX_MASK) rx_lock_buf[i] = uart_tag.rx_buf[at];
  uart_tag.rx_seek = (u16)((uart_tag.rx_seek + count) & RX_MASK);
  uart_tag.rx_stat = uart_tag.rx_seek == uart_tag.rx_size ? RX_BUF_E : 0;
  quiet_us = 0;
  rx_unmask();
  if (upcalls) upcalls->receive(rx_lock_buf, count);
}

void Uart_timer_isr(void) {
  rx_mask();
  const u16 size = uart_tag.rx_size;
  const u16 waiting = waiting_count();
  const bool full = (uart_tag.rx_stat & RX_BUF_F) != 0;
  const bool arrived = size != last_rx_size || full;
  last_rx_size = size;
  const u16 frames = arrived ? 0 : whole_frames(waiting);
  const u16 noise = arrived ? 0 : leading_noise(waiting);
  rx_unmask();
  if (!waiting) {
    quiet_us = 0;
    return;
  }
  if (upcalls) upcalls->count_tick();
  quiet_us = arrived ? 0 : quiet_us + tick_period_us;
  if (full || quiet_us >= UART_BURST_GAP_US) {
    uart_deliver(USART_REC_LEN);
  } else if (frames) {
    uart_deliver(frames);
  } else if (noise) {
    uart_deliver(noise);
  }
}

void uartReadBuff(void) { uart_deliver(USART_REC_LEN); }

u8 uartReadByte(s32* ch) {
  nvic_disable_irq(PIT2_IRQn);
  rx_mask();
  u8 got = 0;
  if (uart_tag.rx_stat & RX_BUF_E) {
    *ch = -1;
  } else {
    *ch = uart_tag.rx_buf[uart_tag.rx_seek];
    uart_tag.rx_seek = (uart_tag.rx_seek + 1) & RX_MASK;
    uart_tag.rx_stat = uart_tag.rx_stat & (u8)~RX_BUF_F;
    if (uart_tag.rx_seek == uart_tag.rx_size) uart_tag.rx_stat = uart_tag.rx_stat | RX_BUF_E;
    got = 1;
  }
  rx_unmask();
  nvic_enable_irq(PIT2_IRQn);
  return got;
}

void uartSendBuff(u8* dat, u32 len) {
  for (u32 i = 0; i < len; i++) {
    while (!SCI_IsTransmitRegEmpty(SCI2)) {
    }
    SCI_WriteData(SCI2, dat[i]);
  }
}

s32 uartSendBuffEmpty(void) { return SCI_IsTransmitRegEmpty(SCI2) ? 1 : 0; }

s32 uartTransmitComplete(void) { return SCI_IsTransmitComplete(SCI2) ? 1 : 0; }

// Divides the clock the controller really runs on, the same as uartInit, so a rate change lands
// on the requested rate.
void uartSetBaudrate(u32 baudrate) { SCI_SetBaudrate(SCI2, g_ips_clk, baudrate); }

void uartEnableReceive(void) { SCI_EnableInterrupt(SCI2, SCI_INT_RECEIVE); }

void uartDisableReceive(void) {
  const u32 m = cpu_irq_save();
  (void)SCI_ReadData(SCI2);
  uart_tag.rx_seek = 0;
  uart_tag.rx_size = 0;
  uart_tag.rx_stat = RX_BUF_E;
  SCI_DisableInterrupt(SCI2, 0xF0);
  cpu_irq_restore(m);
}

}  // extern "C"
