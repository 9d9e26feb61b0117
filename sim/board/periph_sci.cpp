// Serial controller 2 as registers: status from the line model, data register to and from it.
#include "board.h"
#include "chip_regs.h"
#include "vendor_sci.h"

namespace sim {
namespace {

constexpr uint32_t kBase = SCI2_BASE_ADDR;

PeripheralRegistration sci2("sci2", [](Board& b) {
  RegFile& r = b.regs();
  r.on_read(kBase + SCI_SR1_OFFSET, [&b](uint32_t) {
    UartLine& u = b.uart();
    if (!u.tx_empty()) b.poll_until(u.tx_empty_at());
    return static_cast<uint32_t>((u.tx_empty() ? SCI_SR1_TDRE : 0) | (u.tx_complete() ? SCI_SR1_TC : 0) |
                                 (u.rx_full() ? SCI_SR1_RDRF : 0));
  });
  r.read_only(kBase + SCI_SR1_OFFSET);
  r.on_read(kBase + SCI_DRL_OFFSET, [&b](uint32_t) { return static_cast<uint32_t>(b.uart().rx_take()); });
  r.on_write(kBase + SCI_DRL_OFFSET, [&b](uint32_t, uint32_t v) {
    b.uart().tx(static_cast<uint8_t>(v));
    return 0u;
  });
  r.on_write(kBase + SCI_CR2_OFFSET, [&b](uint32_t, uint32_t v) {
    b.uart().rx_irq_enable((v & SCI_INT_RECEIVE) && (v & SCI_CR2_RE));
    return v;
  });
  r.on_write(kBase + SCI_BDL_OFFSET, [&b](uint32_t, uint32_t v) {
    b.uart().set_divider(((b.regs().peek(kBase + SCI_BDH_OFFSET) & 0x1Fu) << 8) | (v & 0xFFu));
    return v;
  });
});

}  // namespace
}  // namespace sim
