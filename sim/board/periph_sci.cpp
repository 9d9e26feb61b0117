// Serial controller 2 as registers: status from the line model, data register to and from it.
#include "board.h"

namespace sim {
namespace {

using namespace chip::sci2;

PeripheralRegistration sci2("sci2", [](Board& b) {
  RegFile& r = b.regs();
  r.declare(chip::kSci2);
  r.on_read(kSr1, [&b](uint32_t) {
    UartLine& u = b.uart();
    if (!u.tx_empty()) b.poll_until(u.tx_empty_at());
    // The line is asked again here, after the poll call, and the stored status value plays no
    // part.
    return (u.tx_empty() ? kSr1Tdre : 0) | (u.tx_complete() ? kSr1Tc : 0) | (u.rx_full() ? kSr1Rdrf : 0);
  });
  r.on_read(kDrl, [&b](uint32_t) { return static_cast<uint32_t>(b.uart().rx_take()); });
  r.on_write(kDrl, [&b](uint32_t, uint32_t v) {
    b.uart().tx(static_cast<uint8_t>(v));
    return 0u;
  });
  r.on_write(kCr2, [&b](uint32_t, uint32_t v) {
    // Both bits must be set: the receive interrupt stays off while the receiver is.
    b.uart().rx_irq_enable((v & kCr2ReceiveIrq) && (v & kCr2Re));
    return v;
  });
  r.on_write(kBdl, [&b](uint32_t, uint32_t v) {
    // Only the low byte's write applies the divider, so the high bits go in first: 1 there and
    // 0x38 here give 312.
    b.uart().set_divider(((b.regs().peek(kBdh) & kBdhMask) << 8) | (v & 0xFFu));
    return v;
  });
});

}  // namespace
}  // namespace sim
