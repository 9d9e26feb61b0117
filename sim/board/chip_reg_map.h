// The simulator's own map of the chip's registers, written from the chip's documentation: every
// block the firmware reaches, its registers with width, reset value and access kind, and the bit
// fields the register models act on. The models take their addresses and bits from here and never
// from the drivers' headers, so an address that is wrong in a driver is an access to a register
// the board does not have (tests/sim/chip_reg_map_test.cpp holds the two side by side).
#pragma once
#include <cstdint>
#include <span>

namespace sim::chip {

enum class Access : uint8_t {
  ReadWrite,
  ReadOnly,         // a write is a fault and changes nothing
  WriteOneToClear,  // bits of clear_mask clear on 1, the other bits store what is written
  WriteOnly,        // reads 0
  Memory,           // a window of bytes: any width at any offset inside it
  ReadOnlyMemory,   // the same, read only
};

struct Reg {
  const char* name;
  uint32_t offset;  // from the block's base
  uint8_t width;    // bytes (1 for a memory window, whose size is count)
  uint32_t reset;   // for a memory window the value every byte starts with
  Access access;
  uint32_t count = 1;   // an array of registers (or the size of a Memory window)
  uint32_t stride = 0;  // bytes between the array's registers
  uint32_t clear_mask = 0;
};

struct Block {
  const char* name;  // as the fault lines name it: "the RTC"
  uint32_t base;
  uint32_t size;  // the block's address range
  std::span<const Reg> regs;
};

constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly, W1C = Access::WriteOneToClear, WO = Access::WriteOnly,
                 MEM = Access::Memory, ROM = Access::ReadOnlyMemory;

// ---- I/O controller: which pads are port pins ----
namespace ioctrl {
constexpr uint32_t kBase = 0x40000000u;
constexpr uint32_t kI2cControl = kBase + 0x14u, kSwapControl = kBase + 0x1Cu, kClkoutRstoutControl = kBase + 0x24u;
constexpr uint32_t kI2cControlI2cFunc = 0x200u;  // the first I2C controller's pads serve it
inline constexpr Reg kRegs[] = {
    {"I2C_CONTROL", 0x14, 4, 0, RW}, {"SWAP_CONTROL", 0x1C, 4, 0, RW}, {"CLKOUT_RSTOUT_CONTROL", 0x24, 4, 0, RW}};
}  // namespace ioctrl

// ---- embedded flash controller ----
namespace efm {
constexpr uint32_t kBase = 0x40003800u;
constexpr uint32_t kEfcr = kBase + 0x00u, kKey = kBase + 0x04u, kAccess = kBase + 0x08u;
constexpr uint32_t kEfcrRwscMask = 0x0Fu;    // read wait states
constexpr uint32_t kEfcrExtTrim = 1u << 30;  // while the external-oscillator trim is loaded
constexpr uint32_t kKeyUnlock = 0x5A3C96E1u, kKeyLock = 0xA5C3691Eu;
inline constexpr Reg kRegs[] = {{"EFCR", 0x00, 4, 0, RW}, {"KEY", 0x04, 4, 0, RW}, {"ACCESS", 0x08, 4, 0, RW}};
// The information area above the flash holds the factory trim words; erased on the simulated chip.
constexpr uint32_t kInfoBase = 0x08200000u, kInfoSize = 0x200u;
constexpr uint32_t kInfoTrimOsc0 = 0xC0u, kInfoTrimOsc1 = 0xC4u, kInfoTrimOsc2 = 0xC8u, kInfoTrimExt = 0x1B8u,
                   kInfoTrimExtCheck = 0x1BCu;
inline constexpr Reg kInfoRegs[] = {{"information area", 0, 1, 0xFF, ROM, kInfoSize}};
}  // namespace efm

// ---- clock and power module ----
namespace cpm {
constexpr uint32_t kBase = 0x40004000u;
constexpr uint32_t kPwrcr = kBase + 0x00u, kSlpcfgr = kBase + 0x04u, kScdivr = kBase + 0x08u, kPcdivr1 = kBase + 0x0Cu,
                   kCdivupdr = kBase + 0x18u, kCdivenr = kBase + 0x1Cu, kOcsr = kBase + 0x20u, kCswcfgr = kBase + 0x24u,
                   kMulticgtcr = kBase + 0x3Cu, kSyscgtcr = kBase + 0x40u, kArithcgtcr = kBase + 0x48u,
                   kIpscgtcr = kBase + 0x4Cu, kVccgtrimr = kBase + 0x50u, kVccltrimr = kBase + 0x54u,
                   kVccctmr = kBase + 0x5Cu, kO600mtrimr = kBase + 0x68u, kTsiClockCtrl = kBase + 0xBCu;
constexpr uint32_t kSlpcfgrStop = 0x1u;  // deep sleep halts the high-speed oscillators
constexpr uint32_t kScdivrMask = 0xFFu, kPcdivr1Mask = 0x0Fu;
constexpr uint32_t kCdivupdrPeriph = 0x01u, kCdivupdrSys = 0x02u, kCdivenrPeriph = 0x01u;
constexpr uint32_t kCswcfgrSelMask = 0x03u;
// Per clock source (the selection number): OCSR enable bit, OCSR ready flag, CSWCFGR switch-done
// flag, and the rate it feeds the system divider.
struct Source {
  uint32_t enable, ready, done, hz;
};
inline constexpr Source kSources[4] = {
    {1u << 0, 0x100u, 0x100u, 8000000u},    // 8 MHz oscillator
    {1u << 3, 0x800u, 0x200u, 150000000u},  // high-speed oscillator
    {1u << 2, 0x400u, 0x400u, 240000000u},  // USB PHY
    {1u << 4, 0x1000u, 0x800u, 12000000u},  // external oscillator
};
constexpr uint32_t kTrimUnlock1 = 0x5A5A0000u, kTrimUnlock2 = 0xA5A50000u;  // to VCCCTMR, in turn
constexpr uint32_t kTsiClockBit = 1u << 23;  // in kTsiClockCtrl: a rising edge resets the controller
inline constexpr Reg kRegs[] = {
    {"PWRCR", 0x00, 4, 0, RW},      {"SLPCFGR", 0x04, 4, 0, RW},
    {"SCDIVR", 0x08, 4, 0, RW},     {"PCDIVR1", 0x0C, 4, 0, RW},
    {"CDIVUPDR", 0x18, 4, 0, RW},   {"CDIVENR", 0x1C, 4, 0, RW},
    {"OCSR", 0x20, 4, 1u << 0, RW},  // the chip starts on the 8 MHz oscillator
    {"CSWCFGR", 0x24, 4, 0, RW},    {"MULTICGTCR", 0x3C, 4, 0, RW},
    {"SYSCGTCR", 0x40, 4, 0, RW},   {"ARITHCGTCR", 0x48, 4, 0, RW},
    {"IPSCGTCR", 0x4C, 4, 0, RW},   {"VCCGTRIMR", 0x50, 4, 0, RW},
    {"VCCLTRIMR", 0x54, 4, 0, RW},  {"VCCCTMR", 0x5C, 4, 0, RW},
    {"O600MTRIMR", 0x68, 4, 0, RW}, {"TSI clock control", 0xBC, 4, 0, RW},
};
}  // namespace cpm

// ---- watchdog ----
namespace wdt {
constexpr uint32_t kBase = 0x40005000u;
constexpr uint32_t kWsr = kBase + 0x06u;  // service register: kFeed1 then kFeed2 is one feed
constexpr uint32_t kFeed1 = 0x5555u, kFeed2 = 0xAAAAu;
inline constexpr Reg kRegs[] = {{"WSR", 0x06, 2, 0, WO}};
}  // namespace wdt

// ---- timer controller (stopped at reset) ----
namespace tc {
constexpr uint32_t kBase = 0x40006000u;
inline constexpr Reg kRegs[] = {{"CONTROL", 0x00, 2, 0, RW}};
}  // namespace tc

// ---- periodic timers 1 and 2 ----
namespace pit {
constexpr uint32_t kBase[2] = {0x40007000u, 0x40008000u};
constexpr uint32_t kPcsr = 0x00u, kPmr = 0x02u, kPcntr = 0x04u;  // offsets
constexpr uint32_t kPcsrEn = 0x0001u, kPcsrPif = 0x0004u, kPcsrPie = 0x0008u, kPcsrPrescaleShift = 8;
inline constexpr Reg kRegs[] = {{"PCSR", 0x00, 2, 0, RW}, {"PMR", 0x02, 2, 0xFFFF, RW}, {"PCNTR", 0x04, 2, 0xFFFF, RO}};
}  // namespace pit

// ---- power-management block: the 32.768 kHz oscillator ----
namespace pmu {
constexpr uint32_t kBase = 0x4000B000u;
constexpr uint32_t kOsc32kCr = kBase + 0x20u, kOsc32kSr = kBase + 0x24u, kClkCr = kBase + 0x28u,
                   kOsc32kTrim = kBase + 0x2Cu;
constexpr uint32_t kOsc32kSrStart = 0x00040001u, kOsc32kSrStable = 0x80000001u;
inline constexpr Reg kRegs[] = {{"OSC32K_CR", 0x20, 4, 0, RW},
                                {"OSC32K_SR", 0x24, 4, 0, RW},
                                {"CLK_CR", 0x28, 4, 0, RW},
                                {"OSC32K_TRIM", 0x2C, 4, 0, RW}};
}  // namespace pmu

// ---- real-time clock of the power-management domain ----
namespace rtc {
constexpr uint32_t kBase = 0x4000C000u;
constexpr uint32_t kPrt1r = kBase + 0x00u, kPrt2r = kBase + 0x04u, kPra1r = kBase + 0x08u, kPra2r = kBase + 0x0Cu,
                   kPrtcr = kBase + 0x10u, kPrc1r = kBase + 0x14u, kPrenr = kBase + 0x18u, kPrkeyr = kBase + 0x1Cu;
constexpr uint32_t kKey = 0x5AA5C33Cu;  // to PRKEYR before each change of PRC1R's control fields
// PRT2R and PRA2R: hour bits 16-20, minute 8-13, second 0-5; PRA2R's enables at 23, 15, 7.
constexpr uint32_t kHourShift = 16, kMinuteShift = 8, kHourMask = 0x1Fu, kMinuteMask = 0x3Fu, kSecondMask = 0x3Fu;
constexpr uint32_t kAlarmHourEn = 1u << 23, kAlarmMinuteEn = 1u << 15, kAlarmSecondEn = 1u << 7;
// PRA1R: day bits 0-14, its enable bit 15.
constexpr uint32_t kAlarmDayMask = 0x7FFFu, kAlarmDayEn = 1u << 15;
// PRTCR: day bits 17-31, hour 12-16, minute 6-11, second 0-5.
constexpr uint32_t kNowDayShift = 17, kNowDayMask = 0x7FFFu, kNowHourShift = 12, kNowMinuteShift = 6;
// PRC1R: Dir 0, RCNT_WEN 1, Cntupdate_en 2, clock divider 3-7, operation select 8-9, event flags
// 16-22 (32 kHz, 1 kHz, alarm, second, minute, hour, day), their interrupt enables 24-30.
constexpr uint32_t kDir = 1u << 0, kDividerShift = 3, kDividerMask = 0x1Fu << 3;
constexpr uint32_t kSelShift = 8, kSelMask = 3u << 8, kSelLoadTime = 1, kSelAlarm = 2;
constexpr uint32_t kFlagMask = 0x7Fu << 16, kAlarmFlag = 1u << 18, kSecondFlag = 1u << 19, kMinuteFlag = 1u << 20,
                   kHourFlag = 1u << 21, kDayFlag = 1u << 22;
constexpr uint32_t kEnableShift = 8;  // a flag's interrupt enable is 8 bits above it
constexpr uint32_t kAlarmIen = kAlarmFlag << kEnableShift;
inline constexpr Reg kRegs[] = {
    {"PRT1R", 0x00, 4, 0, RW}, {"PRT2R", 0x04, 4, 0, RW},  {"PRA1R", 0x08, 4, 0, RW},
    {"PRA2R", 0x0C, 4, 0, RW}, {"PRTCR", 0x10, 4, 0, RO},  {"PRC1R", 0x14, 4, 0, W1C, 1, 0, kFlagMask},
    {"PRENR", 0x18, 4, 0, RW}, {"PRKEYR", 0x1C, 4, 0, WO},
};
}  // namespace rtc

// ---- serial controller 2: the host line ----
namespace sci2 {
constexpr uint32_t kBase = 0x40014000u;
constexpr uint32_t kBdh = kBase + 0x00u, kBdl = kBase + 0x01u, kCr1 = kBase + 0x02u, kCr2 = kBase + 0x03u,
                   kSr1 = kBase + 0x04u, kDrl = kBase + 0x07u, kPurd = kBase + 0x0Cu;
constexpr uint32_t kBdhMask = 0x1Fu;  // divider bits 12-8; writing BDL applies the divider
constexpr uint32_t kCr2Re = 0x04u, kCr2ReceiveIrq = 0x20u;
constexpr uint32_t kSr1Tdre = 0x80u, kSr1Tc = 0x40u, kSr1Rdrf = 0x20u;
inline constexpr Reg kRegs[] = {
    {"BDH", 0x00, 1, 0, RW},
    {"BDL", 0x01, 1, 0, RW},
    {"CR1", 0x02, 1, 0, RW},
    {"CR2", 0x03, 1, 0, RW},
    {"SR1", 0x04, 1, kSr1Tdre | kSr1Tc, RO},
    {"DRL", 0x07, 1, 0, RW},
    {"PURD", 0x0C, 1, 0, RW},
};
}  // namespace sci2

// ---- first I2C controller's pads as port pins (bit 0 SCL, bit 1 SDA) ----
namespace i2c1 {
constexpr uint32_t kBase = 0x40017000u;
constexpr uint32_t kPcr = kBase + 0x10u, kDdr = kBase + 0x14u, kPdr = kBase + 0x18u;
constexpr uint32_t kPcrGpio = 0xC0u;  // both pads taken as port pins
constexpr uint32_t kSda = 1u << 1;
inline constexpr Reg kRegs[] = {{"PCR", 0x10, 1, 0, RW}, {"DDR", 0x14, 1, 0, RW}, {"PDR", 0x18, 1, 0, RO}};
}  // namespace i2c1

// ---- edge ports: eight pins a block, byte registers but the 16-bit EPPAR ----
namespace eport {
constexpr uint32_t kBase[5] = {0x40019000u, 0x4001A000u, 0x40024000u, 0x40025000u, 0x40026000u};
constexpr uint32_t kEppar = 0, kEpier = 2, kEpddr = 3, kEppdr = 4, kEpdr = 5, kEppuer = 6, kEpfr = 7, kEpoder = 8,
                   kEplpr = 9;  // offsets
inline constexpr Reg kRegs[] = {
    {"EPPAR", 0, 2, 0, RW},
    {"EPIER", 2, 1, 0, RW},
    {"EPDDR", 3, 1, 0, RW},
    {"EPPDR", 4, 1, 0, RO},
    {"EPDR", 5, 1, 0, RW},
    {"EPPUER", 6, 1, 0, RW},
    {"EPFR", 7, 1, 0, W1C, 1, 0, 0xFFu},
    {"EPODER", 8, 1, 0, RW},
    {"EPLPR", 9, 1, 0, RW},
};
}  // namespace eport

// ---- battery ADC ----
namespace adc {
constexpr uint32_t kBase = 0x4001D000u;
constexpr uint32_t kCr = kBase + 0x00u, kSr = kBase + 0x04u, kDr = kBase + 0x08u;
constexpr uint32_t kCrStart = 0x0001u, kSrDone = 0x01u, kDrMask = 0x0FFFu;
inline constexpr Reg kRegs[] = {{"CR", 0x00, 4, 0, RW}, {"SR", 0x04, 4, 0, RO}, {"DR", 0x08, 4, 0, RO}};
}  // namespace adc

// ---- touch-sensing controller ----
namespace tsi {
constexpr uint32_t kBase = 0x40023000u;
constexpr unsigned kChannels = 16;
constexpr uint32_t kSr = kBase + 0x00u, kIer = kBase + 0x04u, kScr = kBase + 0x08u, kCr = kBase + 0x0Cu,
                   kLpcr = kBase + 0x10u, kCalr = kBase + 0x18u, kChen = kBase + 0x74u;
constexpr uint32_t dr(unsigned ch) { return kBase + 0x1Cu + 4u * ch; }           // data: low byte the reading
constexpr uint32_t bcr(unsigned ch) { return kBase + 0x64u + ch; }               // base code, 6 bits
constexpr uint32_t wthr(unsigned ch) { return kBase + 0x80u + 4u * (ch / 4u); }  // byte ch % 4: threshold
constexpr uint32_t clr(unsigned ch) { return kBase + 0x90u + ch; }               // coarse level
constexpr uint32_t kSrAwd = 1u << 7, kSrEos = 1u << 17;                          // wake detect, scan finished
constexpr uint32_t kIerEos = 1u << 30, kIerAwd = 1u << 29;
constexpr uint32_t kCrEn = 1u << 0, kCrLowPower = 7u << 29;
constexpr uint32_t kScrLowPower = 0x500000A1u;  // the scan set-up of low-power wake-up
constexpr uint32_t kChenMask = 0xFFFFu;
constexpr uint32_t kBaseCodeMask = 0x3Fu, kThresholdMask = 0x3Fu;
inline constexpr Reg kRegs[] = {
    {"SR", 0x00, 4, 0, W1C, 1, 0, kSrAwd | kSrEos},
    {"IER", 0x04, 4, 0, RW},
    {"SCR", 0x08, 4, 0, RW},
    {"CR", 0x0C, 4, 0, RW},
    {"LPCR", 0x10, 4, 0, RW},
    {"CALR", 0x18, 4, 0, RW},
    {"DR", 0x1C, 4, 0, RO, kChannels, 4},
    {"BCR", 0x64, 1, 0, RW, kChannels, 1},
    {"CHEN", 0x74, 4, 0, RW},
    {"WTHR", 0x80, 4, 0, RW, kChannels / 4, 4},
    {"CLR", 0x90, 1, 0, RW, kChannels, 1},
};
}  // namespace tsi

// ---- the fingerprint sensor's window (the simulated sensor; the matching library reads it) ----
namespace sensor {
constexpr uint32_t kBase = 0x40030000u;
constexpr uint32_t kSr = kBase + 0x00u, kFid = kBase + 0x04u;
constexpr uint32_t kSrFinger = 0x01u;
inline constexpr Reg kRegs[] = {{"SR", 0x00, 4, 0, RO}, {"FID", 0x04, 4, 0, RO}};
}  // namespace sensor

// ---- power control block: status and the battery-backed NVRAM ----
namespace pci {
constexpr uint32_t kBase = 0x40034000u;
constexpr uint32_t kSr = kBase + 0x00u, kNvramCr = kBase + 0x04u, kNvram = kBase + 0x100u;
constexpr uint32_t kNvramSize = 0x100u;
inline constexpr Reg kRegs[] = {
    {"SR", 0x00, 4, 0, W1C, 1, 0, 0xFFFFFFFFu}, {"NVRAM_CR", 0x04, 4, 0, RW}, {"NVRAM", 0x100, 1, 0, MEM, kNvramSize}};
}  // namespace pci

// ---- cache controllers ----
namespace cache {
constexpr uint32_t kBase = 0x40060000u;
inline constexpr Reg kRegs[] = {{"DCACHE_CR", 0x00, 4, 0, RW}, {"ICACHE_CR", 0x10, 4, 0, RW}};
}  // namespace cache

// ---- the companion core's window: its memory and its two edge ports (EPORT layout) ----
namespace c0 {
constexpr uint32_t kMemory = 0x08100000u, kMemorySize = 0x40000u;  // program images load here
constexpr uint32_t kCpm = 0x08140000u, kWdt = 0x08141000u, kTc = 0x08142000u, kPwm = 0x08143000u, kIoctrl = 0x08146000u;
constexpr uint32_t kEport[2] = {0x08144000u, 0x08145000u};
constexpr unsigned kPins = 16;
inline constexpr Reg kMemoryRegs[] = {{"memory", 0, 1, 0, MEM, kMemorySize}};
}  // namespace c0

// ---- the core's system control space, as the host build reaches it through the register file
// (the emulated chip serves it in the core itself) ----
namespace scs {
constexpr uint32_t kBase = 0xE000E000u;
constexpr uint32_t kIser = kBase + 0x100u, kIcer = kBase + 0x180u, kIpr = kBase + 0x400u, kVtor = kBase + 0xD08u,
                   kCpacr = kBase + 0xD88u;
constexpr unsigned kDeviceIrqs = 64;
inline constexpr Reg kRegs[] = {
    {"NVIC_ISER", 0x100, 4, 0, RW, kDeviceIrqs / 32, 4},
    {"NVIC_ICER", 0x180, 4, 0, RW, kDeviceIrqs / 32, 4},
    {"NVIC_IPR", 0x400, 1, 0, RW, kDeviceIrqs, 1},
    {"SCB_VTOR", 0xD08, 4, 0, RW},
    {"SCB_CPACR", 0xD88, 4, 0, RW},
};
}  // namespace scs

// ---- the emulated core's test probe (sim/target/probe) writes its progress marks here ----
namespace probe {
constexpr uint32_t kMark = 0x400F0000u;
inline constexpr Reg kRegs[] = {{"MARK", 0x00, 4, 0, RW}};
}  // namespace probe

// The blocks.
inline constexpr Block kIoctrl{"the I/O controller", ioctrl::kBase, 0x1000, ioctrl::kRegs};
inline constexpr Block kEfm{"the flash controller", efm::kBase, 0x800, efm::kRegs};
inline constexpr Block kEfmInfo{"the flash information area", efm::kInfoBase, efm::kInfoSize, efm::kInfoRegs};
inline constexpr Block kCpm{"the clock module", cpm::kBase, 0x1000, cpm::kRegs};
inline constexpr Block kWdt{"the watchdog", wdt::kBase, 0x1000, wdt::kRegs};
inline constexpr Block kTc{"the timer controller", tc::kBase, 0x1000, tc::kRegs};
inline constexpr Block kPit[2] = {{"periodic timer 1", pit::kBase[0], 0x1000, pit::kRegs},
                                  {"periodic timer 2", pit::kBase[1], 0x1000, pit::kRegs}};
inline constexpr Block kPmu{"the power-management block", pmu::kBase, 0x1000, pmu::kRegs};
inline constexpr Block kRtc{"the RTC", rtc::kBase, 0x1000, rtc::kRegs};
inline constexpr Block kSci2{"SCI2", sci2::kBase, 0x1000, sci2::kRegs};
inline constexpr Block kI2c1{"the first I2C controller", i2c1::kBase, 0x1000, i2c1::kRegs};
inline constexpr Block kEport[5] = {{"edge port 0", eport::kBase[0], 0x1000, eport::kRegs},
                                    {"edge port 1", eport::kBase[1], 0x1000, eport::kRegs},
                                    {"edge port 2", eport::kBase[2], 0x1000, eport::kRegs},
                                    {"edge port 3", eport::kBase[3], 0x1000, eport::kRegs},
                                    {"edge port 4", eport::kBase[4], 0x1000, eport::kRegs}};
inline constexpr Block kAdc{"the ADC", adc::kBase, 0x1000, adc::kRegs};
inline constexpr Block kTsi{"the touch-sensing controller", tsi::kBase, 0x1000, tsi::kRegs};
inline constexpr Block kSensor{"the fingerprint sensor", sensor::kBase, 0x1000, sensor::kRegs};
inline constexpr Block kPci{"the power control block", pci::kBase, 0x1000, pci::kRegs};
inline constexpr Block kCache{"the cache controllers", cache::kBase, 0x1000, cache::kRegs};
inline constexpr Block kC0Memory{"the companion core's memory", c0::kMemory, c0::kMemorySize, c0::kMemoryRegs};
inline constexpr Block kC0Eport[2] = {{"the companion core's edge port 0", c0::kEport[0], 0x1000, eport::kRegs},
                                      {"the companion core's edge port 1", c0::kEport[1], 0x1000, eport::kRegs}};
// Blocks of the companion core nothing here models: an access names them.
inline constexpr Block kC0Unmodelled[] = {{"the companion core's clock module", c0::kCpm, 0x1000, {}},
                                          {"the companion core's watchdog", c0::kWdt, 0x1000, {}},
                                          {"the companion core's timer controller", c0::kTc, 0x1000, {}},
                                          {"the companion core's PWM", c0::kPwm, 0x1000, {}},
                                          {"the companion core's I/O controller", c0::kIoctrl, 0x1000, {}}};
inline constexpr Block kScs{"the core's system control space", scs::kBase, 0x1000, scs::kRegs};
inline constexpr Block kProbe{"the core probe", probe::kMark, 0x10, probe::kRegs};

// All of them, for what looks a register up by address.
inline constexpr const Block* kAllBlocks[] = {&kIoctrl,
                                              &kEfm,
                                              &kEfmInfo,
                                              &kCpm,
                                              &kWdt,
                                              &kTc,
                                              &kPit[0],
                                              &kPit[1],
                                              &kPmu,
                                              &kRtc,
                                              &kSci2,
                                              &kI2c1,
                                              &kEport[0],
                                              &kEport[1],
                                              &kEport[2],
                                              &kEport[3],
                                              &kEport[4],
                                              &kAdc,
                                              &kTsi,
                                              &kSensor,
                                              &kPci,
                                              &kCache,
                                              &kC0Memory,
                                              &kC0Eport[0],
                                              &kC0Eport[1],
                                              &kC0Unmodelled[0],
                                              &kC0Unmodelled[1],
                                              &kC0Unmodelled[2],
                                              &kC0Unmodelled[3],
                                              &kC0Unmodelled[4],
                                              &kScs,
                                              &kProbe};

}  // namespace sim::chip
