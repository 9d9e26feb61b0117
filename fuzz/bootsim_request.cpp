// bootsim's boot loader taking requests off the line: every input is the byte stream a host
// sends (request frames as on the wire), run on a fresh chip, or one the host has just
// authenticated with a test key when the first byte's low bit is set. Every answer must be a
// well-formed frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "boot_chip.h"
#include "chip_auth.h"
#include "test_key.h"

namespace {

using namespace bootsim;

// A routine run by the fuzzer must end quickly.
ChipOptions fuzz_options() {
  ChipOptions o;
  o.cpu.instruction_budget = 20000;
  return o;
}

std::vector<uint8_t> ask(BootChip& chip, uint8_t code, uint8_t p1, uint16_t len, std::vector<uint8_t> payload = {}) {
  std::vector<uint8_t> a = chip.answer(Request{code, p1, 0, len, std::move(payload)});
  return std::vector<uint8_t>(a.begin() + kAnswerHeader, a.end());
}

struct Chips {
  ChipMemory memory;
  std::vector<uint8_t> flash, ram, key;
  std::unique_ptr<BootChip> fresh, authenticated;

  Chips() {
    fresh = std::make_unique<BootChip>(memory, fuzz_options());
    authenticated = std::make_unique<BootChip>(memory, fuzz_options());
    const bootsim_test::TestKey& k = bootsim_test::test_key(0);
    const std::vector<uint8_t> block = k.key_block();
    std::copy(block.begin(), block.end(), memory.key_block().begin());
    BootChip& c = *authenticated;
    const std::vector<uint8_t> challenge = ask(c, BL_GET_CHALLENGE, 1, 256);
    ask(c, BL_SEND_RESPONSE, 0, 256, k.sign(challenge));
    ask(c, BL_AUTH_CONFIRM, 0, 0);
    if (!c.authenticated()) std::abort();
    flash.assign(memory.flash().begin(), memory.flash().end());
    ram.assign(memory.ram().begin(), memory.ram().end());
    key.assign(memory.key_block().begin(), memory.key_block().end());
  }
  void restore() {
    std::memcpy(memory.flash().data(), flash.data(), flash.size());
    std::memcpy(memory.ram().data(), ram.data(), ram.size());
    std::memcpy(memory.key_block().data(), key.data(), key.size());
  }
};

bool changes_memory(uint8_t code) {
  return code == BL_WRITE || code == BL_PROGRAM || code == BL_ERASE || code == BL_EXECUTE ||
         code == BL_WRITE_KEY_BLOCK || code == BL_KEY_FINISH;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Chips* chips = new Chips;
  if (size == 0) return 0;
  BootChip chip = (data[0] & 1) ? *chips->authenticated : *chips->fresh;
  bool dirty = false;
  size_t at = 1;
  while (at + kRequestHeader <= size) {
    if (data[at] != kRequestStart) {  // bytes outside a frame are skipped, as on the line
      ++at;
      continue;
    }
    Request r;
    r.code = data[at + 1];
    r.p1 = data[at + 2];
    r.p2 = data[at + 3];
    r.len = static_cast<uint16_t>(data[at + 4] << 8 | data[at + 5]);
    at += kRequestHeader;
    // A frame cut short by the end of the stream is taken as it is, as after a gap on the line.
    const size_t payload = sends_payload(r.code) ? (r.len < size - at ? r.len : size - at) : 0;
    r.payload.assign(data + at, data + at + payload);
    at += payload;
    dirty = dirty || changes_memory(r.code);
    const std::vector<uint8_t> a = chip.answer(r);
    if (a.size() < kAnswerHeader || a[0] != kAnswerStart) std::abort();
    if ((size_t{a[2]} << 8 | a[3]) != (a.size() - kAnswerHeader) % 0x10000) std::abort();
  }
  if (dirty) chips->restore();
  return 0;
}
