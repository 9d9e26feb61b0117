// Protocol A's commands behind the decryption: the fuzzer writes the clear blocks and the target
// encrypts each under the key the lock holds at that moment (a command may change it), so every
// block reaches the command parsers. Input: a flags byte (bit 0: pair after connecting), then
// records of one control byte and a 16-byte clear block (the last one zero-filled). Control bit 0
// puts the connection's token into bytes 12 to 15, as the phone does; bit 1 reconnects first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "aes128.h"
#include "radio_rig.h"
#include "vornel_fsm.h"

namespace {
constexpr size_t kRecord = 1 + VN_FRAME_LENGTH;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  fuzzrig::run_radio_input([&](fuzzrig::Link& link) {
    link.connect();
    if (flags & 1) link.pair();
    for (size_t at = 1; at < size; at += kRecord) {
      uint8_t clear[VN_FRAME_LENGTH] = {};
      const size_t n = std::min(size - at - 1, sizeof clear);
      std::copy(data + at + 1, data + at + 1 + n, clear);
      const uint8_t control = data[at];
      if (control & 2) {
        link.reconnect();
        if (flags & 1) link.pair();
      }
      if (control & 1) {
        const uint32_t t = link.token();
        for (int i = 0; i < 4; i++) clear[12 + i] = static_cast<uint8_t>(t >> (24 - 8 * i));
      }
      uint8_t block[VN_FRAME_LENGTH];
      AES128_ECB_encrypt(clear, vornel_ctx.aes_skey, block);
      link.write_rx(block, sizeof block);
    }
  });
  return 0;
}
