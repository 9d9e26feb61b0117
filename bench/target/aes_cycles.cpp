// AES-128 on the chip: cycles per 16-byte block of the image's own AES128_ECB_encrypt and
// _decrypt, key schedule included (every call expands the key, as protocol A calls them), run on
// the emulated Cortex-M4F with interrupts masked. The emulated core counts one cycle per
// instruction, so a real core's wait states and multi-cycle loads come on top.
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "board.h"
#include "elf_image.h"
#include "target_chip.h"

namespace {

constexpr int kBlocks = 200;
// FIPS-197, appendix C.1.
constexpr uint8_t kKey[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                              0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
constexpr uint8_t kPlain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
constexpr uint8_t kCipher[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};

// Once the image is up to its radio's start, calls its AES on the core and counts.
class AesProbe : public sim::target::CoreHooks {
 public:
  AesProbe(std::map<std::string, uint32_t> symbols) : symbols_(std::move(symbols)) {}
  std::vector<uint32_t> callouts() const override { return {symbols_.at("radio_kit_start")}; }
  void call_out(sim::target::CoreAccess& core, uint32_t) override {
    if (!done) measure(core);
    core.write_reg(UC_ARM_REG_PC, core.read_reg(UC_ARM_REG_LR) & ~1u);
  }
  sim::target::TargetChip* chip = nullptr;
  bool done = false, correct = false;
  double encrypt = 0, decrypt = 0;

 private:
  void measure(sim::target::CoreAccess& core) {
    const uint32_t sp = core.read_reg(UC_ARM_REG_SP), primask = core.read_reg(UC_ARM_REG_PRIMASK);
    const uint32_t key = (sp - 64) & ~7u, in = key + 16, out = key + 32;
    core.write_reg(UC_ARM_REG_SP, key - 8);
    core.write_reg(UC_ARM_REG_PRIMASK, 1);
    core.write(key, kKey, 16);
    core.write(in, kPlain, 16);
    auto per_block = [&](const char* fn, uint32_t from, uint32_t to) {
      const uint64_t i0 = chip->stats().instructions;
      for (int i = 0; i < kBlocks; i++) core.call(symbols_.at(fn), {from, key, to});
      return static_cast<double>(chip->stats().instructions - i0) / kBlocks;
    };
    encrypt = per_block("AES128_ECB_encrypt", in, out);
    uint8_t got[16], back[16];
    core.read(out, got, 16);
    decrypt = per_block("AES128_ECB_decrypt", out, in);
    core.read(in, back, 16);
    correct = std::memcmp(got, kCipher, 16) == 0 && std::memcmp(back, kPlain, 16) == 0;
    core.write_reg(UC_ARM_REG_PRIMASK, primask);
    core.write_reg(UC_ARM_REG_SP, sp);
    done = true;
  }
  std::map<std::string, uint32_t> symbols_;
};

}  // namespace

int main() {
  sim::Board board{sim::BoardOptions{}};
  std::string err;
  std::map<std::string, uint32_t> symbols;
  if (!sim::target::elf_symbols(LOCKFIRM_A_ELF, &symbols, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  auto chip = sim::target::attach_target(board, LOCKFIRM_A_ELF, false, &err);
  if (!chip) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  auto probe = std::make_unique<AesProbe>(symbols);
  AesProbe* p = probe.get();
  p->chip = chip.get();
  chip->set_hooks(std::move(probe));
  if (!board.power_on(&err)) return 1;
  board.run_for(1);
  if (!p->done || !p->correct) {
    std::fprintf(stderr, "the image's AES did not run or gave the wrong block\n");
    return 1;
  }
  const double mhz = board.sys_clock_hz() / 1e6;
  std::printf("AES-128 on the emulated Cortex-M4F, lockfirm-a.elf, key schedule included\n");
  std::printf("  encrypt: %8.0f cycles per block   %6.1f us at %.0f MHz\n", p->encrypt, p->encrypt / mhz, mhz);
  std::printf("  decrypt: %8.0f cycles per block   %6.1f us at %.0f MHz\n", p->decrypt, p->decrypt / mhz, mhz);
  return 0;
}
