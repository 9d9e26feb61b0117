#include "uart_pc.h"

#include <string.h>

#include "chip_irq.h"
#include "clock_power.h"
#include "cpu_irq.h"
#include "vendor_sci.h"

static u8 uart_idle_timer;
static u8 rx_lock_buf[USART_REC_LEN];
static const uartUpcalls* upcalls;

// Ring updates outside the receive interrupt run with that interrupt masked; the lock task's
// byte reads also mask the window tick so the two consumers never move rx_seek together.
static void rx_mask(void) { nvic_disable_irq(SCI2_IRQn); }
static void rx_unmask(void) { nvic_enable_irq(SCI2_IRQn); }

static void ring_reset(void) {
  memset((void*)&uart_tag, 0, sizeof uart_tag);
  uart_tag.rx_stat = RX_BUF_E;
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

void Uart_timer_isr(void) {
  if (uart_idle_timer < UART_WINDOW_TICKS && uartCheckData()) {
    uart_idle_timer++;
    if (upcalls) upcalls->count_tick();
  }
  if (uart_idle_timer >= UART_WINDOW_TICKS) uartReadBuff();
}

void uartReadBuff(void) {
  rx_mask();
  // A ring that filled up holds USART_REC_LEN bytes, not none.
  const u16 count = (uart_tag.rx_stat & RX_BUF_F) ? USART_REC_LEN : (u16)((uart_tag.rx_size - uart_tag.rx_seek) & RX_MASK);
  uart_idle_timer = 0;
  for (u16 i = 0, at = uart_tag.rx_seek; i < count; i++, at = (at + 1) & RX_MASK) rx_lock_buf[i] = uart_tag.rx_buf[at];
  uart_tag.rx_seek = uart_tag.rx_size;
  uart_tag.rx_stat = RX_BUF_E;
  rx_unmask();
  if (upcalls) upcalls->receive(rx_lock_buf, count);
}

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
