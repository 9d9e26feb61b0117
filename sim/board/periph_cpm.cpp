// Clock module: an enabled oscillator reads ready, a selected running source reads switched,
// the dividers take effect on their update bits, trim registers take writes only once unlocked;
// the board's peripheral clock follows the result so the serial line runs at the real rate.
#include <memory>

#include "board.h"
#include "clk_switch.h"

namespace sim {
namespace {

struct Source {
  uint32_t enable, ready, done, hz;
};
constexpr Source kSources[4] = {
    {1u << 0, 0x100u, 0x100u, 8000000u},
    {1u << 3, 0x800u, 0x200u, 150000000u},
    {1u << 2, 0x400u, 0x400u, 240000000u},
    {1u << 4, 0x1000u, 0x800u, 12000000u},
};
constexpr uint32_t kEnableBits = (1u << 0) | (1u << 2) | (1u << 3) | (1u << 4);

struct CpmState {
  uint32_t sys_div = 0;     // applied system divider
  uint32_t periph_div = 0;  // applied peripheral divider
  int unlock_stage = 0;     // 2: trim registers open
};

PeripheralRegistration cpm("cpm", [](Board& b) {
  RegFile& r = b.regs();
  auto st = std::make_shared<CpmState>();
  b.keep_state(*st);

  r.poke(CPM_OCSR_ADDR, kSources[SYSCLK_OSC8M].enable);  // the chip starts on the 8 MHz oscillator
  r.on_read(CPM_OCSR_ADDR, [](uint32_t v) {
    for (const Source& s : kSources)
      if (v & s.enable) v |= s.ready;
    return v;
  });
  r.on_write(CPM_OCSR_ADDR, [](uint32_t, uint32_t w) { return w & kEnableBits; });

  auto sel_running = [&b](uint32_t sel) {
    return (b.regs().peek(CPM_OCSR_ADDR) & kSources[sel & CPM_CSWCFGR_SEL_MASK].enable) != 0;
  };
  auto update_clock = [&b, st, sel_running]() {
    const uint32_t sel = b.regs().peek(CPM_CSWCFGR_ADDR) & CPM_CSWCFGR_SEL_MASK;
    if (!sel_running(sel)) return;
    const uint32_t sys = kSources[sel].hz / (st->sys_div + 1);
    b.set_sys_clock_hz(sys);
    const bool divided = b.regs().peek(CPM_CDIVENR_ADDR) & CPM_CDIVENR_PERIPH;
    b.set_ips_clock_hz(divided ? sys / (st->periph_div + 1) : sys);
  };

  r.on_read(CPM_CSWCFGR_ADDR, [sel_running](uint32_t v) {
    const uint32_t sel = v & CPM_CSWCFGR_SEL_MASK;
    return sel_running(sel) ? v | kSources[sel].done : v;
  });
  r.on_write(CPM_CSWCFGR_ADDR, [&b, update_clock](uint32_t, uint32_t w) {
    b.regs().poke(CPM_CSWCFGR_ADDR, w & CPM_CSWCFGR_SEL_MASK);
    update_clock();
    return w & CPM_CSWCFGR_SEL_MASK;
  });
  r.on_write(CPM_CDIVUPDR_ADDR, [&b, st, update_clock](uint32_t, uint32_t w) {
    if (w & CPM_CDIVUPDR_SYS) st->sys_div = b.regs().peek(CPM_SCDIVR_ADDR) & CPM_SCDIVR_MASK;
    if (w & CPM_CDIVUPDR_PERIPH) st->periph_div = b.regs().peek(CPM_PCDIVR1_ADDR) & CPM_PCDIVR1_MASK;
    update_clock();
    return 0u;  // update bits clear themselves
  });
  r.on_write(CPM_CDIVENR_ADDR, [&b, update_clock](uint32_t, uint32_t w) {
    b.regs().poke(CPM_CDIVENR_ADDR, w);
    update_clock();
    return w;
  });

  r.on_write(CPM_VCCCTMR_ADDR, [st](uint32_t, uint32_t w) {
    if (w == CPM_TRIM_UNLOCK_1)
      st->unlock_stage = 1;
    else if (w == CPM_TRIM_UNLOCK_2 && st->unlock_stage == 1)
      st->unlock_stage = 2;
    return w;
  });
  for (uint32_t trim : {CPM_VCCGTRIMR_ADDR, CPM_O600MTRIMR_ADDR})
    r.on_write(trim, [st](uint32_t stored, uint32_t w) { return st->unlock_stage == 2 ? w : stored; });
});

}  // namespace
}  // namespace sim
