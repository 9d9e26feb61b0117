// The drivers' register maps against the board's own: every address a driver header names is a
// register the board declares, at the width the driver uses, and the bits the models act on are
// the bits the drivers set. A wrong address or bit on either side fails here by name.
#include <gtest/gtest.h>

#include <string>

#include "c0_drv.h"
#include "chip_efm.h"
#include "chip_reg_map.h"
#include "chip_regs.h"
#include "clk_switch.h"
#include "cpu_irq.h"
#include "eport.h"
#include "periph_sensor.h"
#include "reboot_demo.h"
#include "rtc.h"
#include "tsi.h"
#include "vendor_sci.h"

namespace {

using namespace sim::chip;

// The declaration at ADDR (the first register of an array element or a memory window byte).
struct Found {
  // Both pointers refer to the map's own declarations and are set together; both stay null when
  // nothing matches.
  const Block* block = nullptr;
  const Reg* reg = nullptr;
};
// Scans the blocks in order and returns the first declaration that matches. A window matches at
// any of its bytes, a register only at the exact start of an element. With offset 0x10, count 4
// and stride 4, the offsets 0x10, 0x14, 0x18 and 0x1C match, while 0x12 does not, so a driver
// address that points into the middle of a register is not found there.
Found find(uint32_t addr) {
  for (const Block* b : kAllBlocks)
    for (const Reg& r : b->regs) {
      const uint32_t first = b->base + r.offset;
      if (r.access == MEM || r.access == ROM) {
        // For a window, count is its length in bytes. Testing addr >= first beforehand keeps the
        // unsigned subtraction from wrapping. With first 0x1000 and count 0x100, address 0x10FF
        // gives 0xFF and matches, while 0x1100 gives 0x100 and does not.
        if (addr >= first && addr - first < r.count) return {b, &r};
        continue;
      }
      // A single register has count 1, so only i = 0 is tried and its stride plays no part.
      for (uint32_t i = 0; i < r.count; i++)
        if (addr == first + i * r.stride) return {b, &r};
    }
  // The empty result is how a caller learns that the address is undeclared; reg has to be checked
  // before it is used.
  return {};
}

struct DriverReg {
  const char* name;
  uint32_t addr;   // as the driver's header gives it
  unsigned width;  // bytes, as the driver accesses it
};

// The # operator takes the argument as written, before macro expansion, while the second use
// expands to the address. REG(RTC_PRTCR_ADDR, 4) therefore yields the text "RTC_PRTCR_ADDR", the
// address behind it and 4, and a failure shows the header's own name. Rows whose address is
// computed are written out in braces to give them a readable label.
#define REG(name, width) \
  { #name, name, width }
// Only the rows listed here are checked, so a register newly used by a driver needs a row of its
// own. For several arrays the first and the last element are both listed, such as TSI_DR(0) and
// TSI_DR(15), which brings the stride and the count into the check as well as the base. The last
// NVRAM byte is the start plus TSI_OFFSETBOX_BYTES - 1, since the length itself would already be
// one past the end.
const DriverReg kDriverRegs[] = {
    // RTC and the 32 kHz oscillator
    REG(RTC_PRT1R_ADDR, 4),
    REG(RTC_PRT2R_ADDR, 4),
    REG(RTC_PRA1R_ADDR, 4),
    REG(RTC_PRA2R_ADDR, 4),
    REG(RTC_PRTCR_ADDR, 4),
    REG(RTC_PRC1R_ADDR, 4),
    REG(RTC_PRENR_ADDR, 4),
    REG(RTC_PRKEYR_ADDR, 4),
    REG(PMU_OSC32K_CR_ADDR, 4),
    REG(PMU_OSC32K_SR_ADDR, 4),
    REG(PMU_CLK_CR_ADDR, 4),
    REG(PMU_OSC32K_TRIM_ADDR, 4),
    // flash controller
    REG(EFM_EFCR_ADDR, 4),
    REG(EFM_KEY_ADDR, 4),
    REG(EFM_ACCESS_ADDR, 4),
    {"EFM_INFO_TRIM_OSC0", EFM_INFO_BASE + EFM_INFO_TRIM_OSC0, 4},
    {"EFM_INFO_TRIM_EXT_CHECK", EFM_INFO_BASE + EFM_INFO_TRIM_EXT_CHECK, 4},
    // clock module
    REG(CPM_PWRCR_ADDR, 4),
    REG(CPM_SCDIVR_ADDR, 4),
    REG(CPM_PCDIVR1_ADDR, 4),
    REG(CPM_CDIVUPDR_ADDR, 4),
    REG(CPM_CDIVENR_ADDR, 4),
    REG(CPM_OCSR_ADDR, 4),
    REG(CPM_CSWCFGR_ADDR, 4),
    REG(CPM_MULTICGTCR_ADDR, 4),
    REG(CPM_SYSCGTCR_ADDR, 4),
    REG(CPM_ARITHCGTCR_ADDR, 4),
    REG(CPM_IPSCGTCR_ADDR, 4),
    REG(CPM_VCCGTRIMR_ADDR, 4),
    REG(CPM_VCCCTMR_ADDR, 4),
    REG(CPM_O600MTRIMR_ADDR, 4),
    REG(TSI_CPM_CTRL_ADDR, 4),
    // touch sensing and the NVRAM that keeps its baselines
    {"TSI_SR", TSI_REG(TSI_SR_OFFSET), 4},
    {"TSI_IER", TSI_REG(TSI_IER_OFFSET), 4},
    {"TSI_SCR", TSI_REG(TSI_SCR_OFFSET), 4},
    {"TSI_CR", TSI_REG(TSI_CR_OFFSET), 4},
    {"TSI_LPCR", TSI_REG(TSI_LPCR_OFFSET), 4},
    {"TSI_CALR", TSI_REG(TSI_CALR_OFFSET), 4},
    {"TSI_CHEN", TSI_REG(TSI_CHEN_OFFSET), 4},
    {"TSI_DR(0)", TSI_DR_ADDR(0), 4},
    {"TSI_DR(15)", TSI_DR_ADDR(15), 4},
    {"TSI_BCR(0)", TSI_BCR_ADDR(0), 1},
    {"TSI_BCR(15)", TSI_BCR_ADDR(15), 1},
    {"TSI_WTHR(0)", TSI_WTHR_ADDR(0), 4},
    {"TSI_WTHR(15)", TSI_WTHR_ADDR(15), 4},
    {"TSI_CLR(0)", TSI_CLR_ADDR(0), 1},
    {"TSI_CLR(15)", TSI_CLR_ADDR(15), 1},
    REG(PCI_SR_ADDR, 4),
    REG(PCI_NVRAM_CR_ADDR, 4),
    {"TSI_NVRAM first", TSI_NVRAM_ADDR, 1},
    {"TSI_NVRAM last", TSI_NVRAM_ADDR + TSI_OFFSETBOX_BYTES - 1, 1},
    // start-up strap
    REG(I2C1_PCR_ADDR, 1),
    REG(I2C1_DDR_ADDR, 1),
    REG(I2C1_PDR_ADDR, 1),
    REG(I2C_CONTROL_REG, 4),
    REG(TSI_PAD_SHARE_ADDR, 4),
    // edge ports and their routing
    REG(SWAP_CONTROL_REG, 4),
    REG(CLKOUT_RSTOUT_CONTROL_REG, 4),
    {"EPORT EPPAR", EPORT_REG_ADDR(EPORT, EPPAR), 2},
    {"EPORT EPIER", EPORT_REG_ADDR(EPORT, EPIER), 1},
    {"EPORT1 EPDDR", EPORT_REG_ADDR(EPORT1, EPDDR), 1},
    {"EPORT2 EPPDR", EPORT_REG_ADDR(EPORT2, EPPDR), 1},
    {"EPORT3 EPDR", EPORT_REG_ADDR(EPORT3, EPDR), 1},
    {"EPORT4 EPPUER", EPORT_REG_ADDR(EPORT4, EPPUER), 1},
    {"EPORT4 EPFR", EPORT_REG_ADDR(EPORT4, EPFR), 1},
    {"EPORT4 EPODER", EPORT_REG_ADDR(EPORT4, EPODER), 1},
    {"EPORT4 EPLPR", EPORT_REG_ADDR(EPORT4, EPLPR), 1},
    // companion core
    {"C0 image", C0_IMAGE_LOAD_ADDR, 1},
    {"C0_EPORT0 EPDDR", EPORT_REG_ADDR(C0_EPORT0, EPDDR), 1},
    {"C0_EPORT1 EPPDR", EPORT_REG_ADDR(C0_EPORT1, EPPDR), 1},
    {"C0_EPORT1 EPDR", EPORT_REG_ADDR(C0_EPORT1, EPDR), 1},
    // host serial line
    {"SCI2 BDH", SCI2_BASE_ADDR + SCI_BDH_OFFSET, 1},
    {"SCI2 BDL", SCI2_BASE_ADDR + SCI_BDL_OFFSET, 1},
    {"SCI2 CR1", SCI2_BASE_ADDR + SCI_CR1_OFFSET, 1},
    {"SCI2 CR2", SCI2_BASE_ADDR + SCI_CR2_OFFSET, 1},
    {"SCI2 SR1", SCI2_BASE_ADDR + SCI_SR1_OFFSET, 1},
    {"SCI2 DRL", SCI2_BASE_ADDR + SCI_DRL_OFFSET, 1},
    {"SCI2 SCIPURD", SCI2_BASE_ADDR + SCI_SCIPURD_OFFSET, 1},
    // the core's registers the host build reaches through the register file
    {"NVIC_ISER", NVIC_ISER_BASE, 4},
    {"NVIC_ISER[1]", NVIC_ISER_BASE + 4, 4},
    {"NVIC_ICER", NVIC_ICER_BASE, 4},
    {"NVIC_IPR[63]", NVIC_IPR_BASE + 63, 1},
    REG(SCB_VTOR_ADDR, 4),
    REG(SCB_CPACR_ADDR, 4),
    // the simulated sensor
    REG(SENSOR_SR_ADDR, 4),
    REG(SENSOR_FID_ADDR, 4),
};
#undef REG

TEST(ChipRegMap, EveryRegisterTheDriversNameIsDeclaredAtTheirWidth) {
  for (const DriverReg& d : kDriverRegs) {
    // The lookup goes by address alone and says nothing about which register was meant; the
    // row-by-row comparison in the next test ties a name to its address.
    const Found f = find(d.addr);
    // This has to be an ASSERT because f.reg is dereferenced right after it. The first undeclared
    // address therefore ends the test, while width mismatches further down are collected over the
    // remaining rows.
    ASSERT_NE(f.reg, nullptr) << d.name << " at 0x" << std::hex << d.addr << " is no register of the chip's map";
    // A window is matched byte by byte and has no single register width to compare, so for rows
    // such as "C0 image" it is enough that the address was found.
    if (f.reg->access != MEM && f.reg->access != ROM) {
      EXPECT_EQ(f.reg->width, d.width) << d.name;
    }
  }
}

// Register addresses the models use, one by one against the driver's.
TEST(ChipRegMap, ModelAddressesAreTheDriversAddresses) {
  // The driver column comes from the driver headers and the model column from the sim::chip
  // constants, so a change on one side alone fails here. The elements at index 9 test base and
  // stride together: a stride wrong by 1 moves the address by 9, which index 0 would not show. The
  // driver's TSI NVRAM area begins 4 bytes into the model's window, hence the + 4 in that row.
  const struct {
    const char* name;
    // Most rows hold absolute addresses, but the rows from EPPAR to EPLPR hold offsets within
    // EPORT_t. The five port bases and the nine offsets are compared separately, which covers the
    // registers of all five ports without a row for each combination.
    uint32_t driver, model;
  } cases[] = {
      {"RTC PRT1R", RTC_PRT1R_ADDR, rtc::kPrt1r},
      {"RTC PRT2R", RTC_PRT2R_ADDR, rtc::kPrt2r},
      {"RTC PRA1R", RTC_PRA1R_ADDR, rtc::kPra1r},
      {"RTC PRA2R", RTC_PRA2R_ADDR, rtc::kPra2r},
      {"RTC PRTCR", RTC_PRTCR_ADDR, rtc::kPrtcr},
      {"RTC PRC1R", RTC_PRC1R_ADDR, rtc::kPrc1r},
      {"RTC PRENR", RTC_PRENR_ADDR, rtc::kPrenr},
      {"RTC PRKEYR", RTC_PRKEYR_ADDR, rtc::kPrkeyr},
      {"OSC32K SR", PMU_OSC32K_SR_ADDR, pmu::kOsc32kSr},
      {"EFM EFCR", EFM_EFCR_ADDR, efm::kEfcr},
      {"EFM KEY", EFM_KEY_ADDR, efm::kKey},
      {"EFM ACCESS", EFM_ACCESS_ADDR, efm::kAccess},
      {"EFM info", EFM_INFO_BASE, efm::kInfoBase},
      {"CPM OCSR", CPM_OCSR_ADDR, cpm::kOcsr},
      {"CPM CSWCFGR", CPM_CSWCFGR_ADDR, cpm::kCswcfgr},
      {"CPM SCDIVR", CPM_SCDIVR_ADDR, cpm::kScdivr},
      {"CPM PCDIVR1", CPM_PCDIVR1_ADDR, cpm::kPcdivr1},
      {"CPM CDIVUPDR", CPM_CDIVUPDR_ADDR, cpm::kCdivupdr},
      {"CPM CDIVENR", CPM_CDIVENR_ADDR, cpm::kCdivenr},
      {"CPM VCCCTMR", CPM_VCCCTMR_ADDR, cpm::kVccctmr},
      {"CPM VCCGTRIMR", CPM_VCCGTRIMR_ADDR, cpm::kVccgtrimr},
      {"CPM O600MTRIMR", CPM_O600MTRIMR_ADDR, cpm::kO600mtrimr},
      {"CPM PWRCR", CPM_PWRCR_ADDR, cpm::kPwrcr},
      {"TSI clock", TSI_CPM_CTRL_ADDR, cpm::kTsiClockCtrl},
      {"TSI SR", TSI_REG(TSI_SR_OFFSET), tsi::kSr},
      {"TSI IER", TSI_REG(TSI_IER_OFFSET), tsi::kIer},
      {"TSI SCR", TSI_REG(TSI_SCR_OFFSET), tsi::kScr},
      {"TSI CR", TSI_REG(TSI_CR_OFFSET), tsi::kCr},
      {"TSI CHEN", TSI_REG(TSI_CHEN_OFFSET), tsi::kChen},
      {"TSI DR(9)", TSI_DR_ADDR(9), tsi::dr(9)},
      {"TSI BCR(9)", TSI_BCR_ADDR(9), tsi::bcr(9)},
      {"TSI WTHR(9)", TSI_WTHR_ADDR(9), tsi::wthr(9)},
      {"TSI CLR(9)", TSI_CLR_ADDR(9), tsi::clr(9)},
      {"TSI NVRAM", TSI_NVRAM_ADDR, pci::kNvram + 4},
      {"I2C1 PCR", I2C1_PCR_ADDR, i2c1::kPcr},
      {"I2C1 PDR", I2C1_PDR_ADDR, i2c1::kPdr},
      {"SCI2 SR1", SCI2_BASE_ADDR + SCI_SR1_OFFSET, sci2::kSr1},
      {"SCI2 DRL", SCI2_BASE_ADDR + SCI_DRL_OFFSET, sci2::kDrl},
      {"SCI2 CR2", SCI2_BASE_ADDR + SCI_CR2_OFFSET, sci2::kCr2},
      {"SCI2 BDH", SCI2_BASE_ADDR + SCI_BDH_OFFSET, sci2::kBdh},
      {"SCI2 BDL", SCI2_BASE_ADDR + SCI_BDL_OFFSET, sci2::kBdl},
      {"C0 image", C0_IMAGE_LOAD_ADDR, c0::kMemory},
      {"C0 port 0", C0_EPORT0_BASE_ADDR, c0::kEport[0]},
      {"C0 port 1", C0_EPORT1_BASE_ADDR, c0::kEport[1]},
      {"C0 CPM", C0_CPM_BASE_ADDR, c0::kCpm},
      {"C0 IOCTRL", C0_IOCTRL_BASE_ADDR, c0::kIoctrl},
      {"port 0", EPORT_BASE_ADDR, eport::kBase[0]},
      {"port 1", EPORT1_BASE_ADDR, eport::kBase[1]},
      {"port 2", EPORT2_BASE_ADDR, eport::kBase[2]},
      {"port 3", EPORT3_BASE_ADDR, eport::kBase[3]},
      {"port 4", EPORT4_BASE_ADDR, eport::kBase[4]},
      {"EPPAR", offsetof(EPORT_t, EPPAR), eport::kEppar},
      {"EPIER", offsetof(EPORT_t, EPIER), eport::kEpier},
      {"EPDDR", offsetof(EPORT_t, EPDDR), eport::kEpddr},
      {"EPPDR", offsetof(EPORT_t, EPPDR), eport::kEppdr},
      {"EPDR", offsetof(EPORT_t, EPDR), eport::kEpdr},
      {"EPPUER", offsetof(EPORT_t, EPPUER), eport::kEppuer},
      {"EPFR", offsetof(EPORT_t, EPFR), eport::kEpfr},
      {"EPODER", offsetof(EPORT_t, EPODER), eport::kEpoder},
      {"EPLPR", offsetof(EPORT_t, EPLPR), eport::kEplpr},
      {"PIT1", PIT1_BASE_ADDR, pit::kBase[0]},
      {"PIT2", PIT2_BASE_ADDR, pit::kBase[1]},
      {"WDT", WDT_BASE_ADDR, wdt::kBase},
      {"TC", TC_BASE_ADDR, tc::kBase},
      {"IOCTRL", IOCTRL_BASE_ADDR, ioctrl::kBase},
      {"I2C control", I2C_CONTROL_REG, ioctrl::kI2cControl},
      {"NVIC_ISER", NVIC_ISER_BASE, scs::kIser},
      {"NVIC_ICER", NVIC_ICER_BASE, scs::kIcer},
      {"NVIC_IPR", NVIC_IPR_BASE, scs::kIpr},
      {"sensor SR", SENSOR_SR_ADDR, sensor::kSr},
      {"sensor FID", SENSOR_FID_ADDR, sensor::kFid},
  };
  // EXPECT lets the loop go on after a mismatch, so one run lists every row that differs.
  for (const auto& c : cases) EXPECT_EQ(c.driver, c.model) << c.name;
}

// Bits, fields and key values the models act on, against the drivers'.
TEST(ChipRegMap, ModelBitsAreTheDriversBits) {
  // The rows mix masks, shifts, counts and key values, and each is compared as a plain number.
  // Where the two sides express a bit differently, the row converts it: I2C_SDA is a pin number on
  // the driver's side, so it is shifted into a mask first, as pin 3 would become 8. The model has
  // no separate constants in the Sec_IEN and Day_IEN rows; it moves the flag up by kEnableShift,
  // so those rows also check that shift.
  const struct {
    const char* name;
    uint32_t driver, model;
  } cases[] = {
      {"RTC key", RTC_KEY_VALUE, rtc::kKey},
      {"RTC hour shift", RTC_HOUR_SHIFT, rtc::kHourShift},
      {"RTC minute shift", RTC_MINUTE_SHIFT, rtc::kMinuteShift},
      {"RTC hour mask", RTC_HOUR_MASK, rtc::kHourMask},
      {"RTC minute mask", RTC_MINUTE_MASK, rtc::kMinuteMask},
      {"RTC second mask", RTC_SECOND_MASK, rtc::kSecondMask},
      {"AlaD_en", AlaD_en, rtc::kAlarmDayEn},
      {"AlaD_MASK", AlaD_MASK, rtc::kAlarmDayMask},
      {"AlaH_en", AlaH_en, rtc::kAlarmHourEn},
      {"AlaM_en", AlaM_en, rtc::kAlarmMinuteEn},
      {"AlaS_en", AlaS_en, rtc::kAlarmSecondEn},
      {"PRTCR day shift", RTC_PRTCR_DAY_SHIFT, rtc::kNowDayShift},
      {"PRTCR day mask", RTC_PRTCR_DAY_MASK, rtc::kNowDayMask},
      {"PRTCR hour shift", RTC_PRTCR_HOUR_SHIFT, rtc::kNowHourShift},
      {"PRTCR minute shift", RTC_PRTCR_MINUTE_SHIFT, rtc::kNowMinuteShift},
      {"RTC_Dir", RTC_Dir, rtc::kDir},
      {"WCLK_DIV_MASK", WCLK_DIV_MASK, rtc::kDividerMask},
      {"WCLK_DIV_SHIFT", WCLK_DIV_SHIFT, rtc::kDividerShift},
      {"RTC_SEL_MASK", RTC_SEL_MASK, rtc::kSelMask},
      {"RTC_SEL_SHIFT", RTC_SEL_SHIFT, rtc::kSelShift},
      {"RTC_SEL_LOAD_TIME", RTC_SEL_LOAD_TIME, rtc::kSelLoadTime},
      {"RTC_SEL_ALARM", RTC_SEL_ALARM, rtc::kSelAlarm},
      {"RTC_INTF_MASK", RTC_INTF_MASK, rtc::kFlagMask},
      {"Ala_intf", Ala_intf, rtc::kAlarmFlag},
      {"Sec_intf", Sec_intf, rtc::kSecondFlag},
      {"Min_intf", Min_intf, rtc::kMinuteFlag},
      {"Hou_intf", Hou_intf, rtc::kHourFlag},
      {"Day_intf", Day_intf, rtc::kDayFlag},
      {"Ala_IEN", Ala_IEN, rtc::kAlarmIen},
      {"Sec_IEN", Sec_IEN, rtc::kSecondFlag << rtc::kEnableShift},
      {"Day_IEN", Day_IEN, rtc::kDayFlag << rtc::kEnableShift},
      {"OSC32K start", PMU_OSC32K_SR_START, pmu::kOsc32kSrStart},
      {"OSC32K stable", PMU_OSC32K_SR_STABLE, pmu::kOsc32kSrStable},
      {"EFM unlock", EFM_KEY_UNLOCK, efm::kKeyUnlock},
      {"EFM lock", EFM_KEY_LOCK, efm::kKeyLock},
      {"EFCR wait states", EFM_EFCR_RWSC_MASK, efm::kEfcrRwscMask},
      {"EFCR external trim", EFM_EFCR_EXT_TRIM, efm::kEfcrExtTrim},
      {"info OSC0", EFM_INFO_TRIM_OSC0, efm::kInfoTrimOsc0},
      {"info OSC1", EFM_INFO_TRIM_OSC1, efm::kInfoTrimOsc1},
      {"info OSC2", EFM_INFO_TRIM_OSC2, efm::kInfoTrimOsc2},
      {"info EXT", EFM_INFO_TRIM_EXT, efm::kInfoTrimExt},
      {"info EXT check", EFM_INFO_TRIM_EXT_CHECK, efm::kInfoTrimExtCheck},
      {"SCDIVR mask", CPM_SCDIVR_MASK, cpm::kScdivrMask},
      {"PCDIVR1 mask", CPM_PCDIVR1_MASK, cpm::kPcdivr1Mask},
      {"CDIVUPDR periph", CPM_CDIVUPDR_PERIPH, cpm::kCdivupdrPeriph},
      {"CDIVUPDR sys", CPM_CDIVUPDR_SYS, cpm::kCdivupdrSys},
      {"CDIVENR periph", CPM_CDIVENR_PERIPH, cpm::kCdivenrPeriph},
      {"CSWCFGR select", CPM_CSWCFGR_SEL_MASK, cpm::kCswcfgrSelMask},
      {"trim unlock 1", CPM_TRIM_UNLOCK_1, cpm::kTrimUnlock1},
      {"trim unlock 2", CPM_TRIM_UNLOCK_2, cpm::kTrimUnlock2},
      {"TSI clock bit", TSI_CPM_CTRL_BIT, cpm::kTsiClockBit},
      {"TSI_SR_AWD", TSI_SR_AWD, tsi::kSrAwd},
      {"TSI_SR_EOS", TSI_SR_EOS, tsi::kSrEos},
      {"TSI_IER_EOS", TSI_IER_EOS, tsi::kIerEos},
      {"TSI_IER_AWD", TSI_IER_AWD, tsi::kIerAwd},
      {"TSI_CR_EN", TSI_CR_EN, tsi::kCrEn},
      {"TSI_CR_LOWPOWER", TSI_CR_LOWPOWER, tsi::kCrLowPower},
      {"TSI_SCR_LOWPOWER", TSI_SCR_LOWPOWER, tsi::kScrLowPower},
      {"TSI_CHEN_MASK", TSI_CHEN_MASK, tsi::kChenMask},
      {"TSI channels", TSI_CHANNELS, tsi::kChannels},
      {"I2C port pins", I2C_PCR_GPIO_BITS, i2c1::kPcrGpio},
      {"I2C SDA", 1u << I2C_SDA, i2c1::kSda},
      {"I2C function", I2C_CONTROL_I2C_FUNC, ioctrl::kI2cControlI2cFunc},
      {"SCI RE", SCI_CR2_RE, sci2::kCr2Re},
      {"SCI receive interrupt", SCI_INT_RECEIVE, sci2::kCr2ReceiveIrq},
      {"SCI TDRE", SCI_SR1_TDRE, sci2::kSr1Tdre},
      {"SCI TC", SCI_SR1_TC, sci2::kSr1Tc},
      {"SCI RDRF", SCI_SR1_RDRF, sci2::kSr1Rdrf},
      {"C0 pins", C0_GPIO_COUNT, c0::kPins},
      {"sensor finger", SENSOR_SR_FINGER, sensor::kSrFinger},
  };
  for (const auto& c : cases) EXPECT_EQ(c.driver, c.model) << c.name;
}

// Every array and window of the map lies inside its block, and no two registers overlap.
TEST(ChipRegMap, RegistersLieInsideTheirBlocksWithoutOverlap) {
  // Visits every block twice over: once for its own registers, and once as the block that no other
  // block may start in.
  for (const Block* b : kAllBlocks) {
    for (const Reg& r : b->regs) {
      const bool window = r.access == MEM || r.access == ROM;
      // The first offset past the declaration. For a window that is the offset plus the byte
      // count; for an array it is the start of the last element plus one width. Offset 0x40, count
      // 16, stride 4 and width 1 give 0x40 + 15 * 4 + 1 = 0x7D, where count * stride would give
      // 0x80 and count padding after the last element. The formula presumes a count of at least 1.
      const uint32_t end = r.offset + (window ? r.count : (r.count - 1) * r.stride + r.width);
      // The end is exclusive, so a register that fills its block up to the last byte gives end ==
      // size and passes.
      EXPECT_LE(end, b->size) << b->name << " " << r.name;
      // The stride matters only between elements, so single registers and windows are left out. A
      // stride equal to the width is a packed array and passes; stride 2 with width 4 would put
      // element 1 inside element 0.
      if (!window && r.count > 1) {
        EXPECT_GE(r.stride, r.width) << b->name << " " << r.name;
      }
    }
    // Checking only where the other block starts is enough, because the two loops meet each pair
    // in both orders: when two ranges overlap, the one with the higher base starts inside the
    // other.
    for (const Block* o : kAllBlocks) {
      if (o != b) {
        // The first comparison guards the unsigned subtraction against a block that lies below b.
        // With b at 0x1000 and size 0x1000, a block at 0x1800 gives 0x800 and fails, while one at
        // 0x2000 gives 0x1000 and passes as a direct neighbour. Two blocks with the same base give
        // 0 and are reported once in each order.
        EXPECT_FALSE(o->base >= b->base && o->base - b->base < b->size) << b->name << " and " << o->name;
      }
    }
  }
}

}  // namespace
