// Clock module: an enabled oscillator reads ready, a selected running source reads switched,
// the dividers take effect on their update bits, trim registers take writes only once unlocked;
// the board's peripheral clock follows the result so the serial line runs at the real rate.
#include <memory>

#include "board.h"

namespace sim {
namespace {

using namespace chip::cpm;
constexpr uint32_t kEnableBits = kSources[0].enable | kSources[1].enable | kSources[2].enable | kSources[3].enable;

struct CpmState {
  uint32_t sys_div = 0;     // applied system divider
  uint32_t periph_div = 0;  // applied peripheral divider
  int unlock_stage = 0;     // 2: trim registers open
};

PeripheralRegistration cpm("cpm", [](Board& b) {
  RegFile& r = b.regs();
  auto st = std::make_shared<CpmState>();
  b.keep_state(*st);

  r.declare(chip::kCpm);  // OCSR starts with the 8 MHz oscillator on
  r.on_read(kOcsr, [](uint32_t v) {
    for (const Source& s : kSources)
      if (v & s.enable) v |= s.ready;
    return v;
  });
  r.on_write(kOcsr, [](uint32_t, uint32_t w) { return w & kEnableBits; });

  auto sel_running = [&b](uint32_t sel) {
    return (b.regs().peek(kOcsr) & kSources[sel & kCswcfgrSelMask].enable) != 0;
  };
  auto update_clock = [&b, st, sel_running]() {
    const uint32_t sel = b.regs().peek(kCswcfgr) & kCswcfgrSelMask;
    if (!sel_running(sel)) return;
    const uint32_t sys = kSources[sel].hz / (st->sys_div + 1);
    b.set_sys_clock_hz(sys);
    const bool divided = b.regs().peek(kCdivenr) & kCdivenrPeriph;
    b.set_ips_clock_hz(divided ? sys / (st->periph_div + 1) : sys);
  };

  r.on_read(kCswcfgr, [sel_running](uint32_t v) {
    const uint32_t sel = v & kCswcfgrSelMask;
    return sel_running(sel) ? v | kSources[sel].done : v;
  });
  r.on_write(kCswcfgr, [&b, update_clock](uint32_t, uint32_t w) {
    b.regs().poke(kCswcfgr, w & kCswcfgrSelMask);
    update_clock();
    return w & kCswcfgrSelMask;
  });
  r.on_write(kCdivupdr, [&b, st, update_clock](uint32_t, uint32_t w) {
    if (w & kCdivupdrSys) st->sys_div = b.regs().peek(kScdivr) & kScdivrMask;
    if (w & kCdivupdrPeriph) st->periph_div = b.regs().peek(kPcdivr1) & kPcdivr1Mask;
    update_clock();
    return 0u;  // update bits clear themselves
  });
  r.on_write(kCdivenr, [&b, update_clock](uint32_t, uint32_t w) {
    b.regs().poke(kCdivenr, w);
    update_clock();
    return w;
  });

  r.on_write(kVccctmr, [st](uint32_t, uint32_t w) {
    if (w == kTrimUnlock1)
      st->unlock_stage = 1;
    else if (w == kTrimUnlock2 && st->unlock_stage == 1)
      st->unlock_stage = 2;
    return w;
  });
  for (uint32_t trim : {kVccgtrimr, kO600mtrimr})
    r.on_write(trim, [st](uint32_t stored, uint32_t w) { return st->unlock_stage == 2 ? w : stored; });
});

}  // namespace
}  // namespace sim
