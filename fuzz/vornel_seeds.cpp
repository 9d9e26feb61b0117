// Build step of the protocol A target: the clear seeds of vornel_clear (fuzz/corpus/vornel_clear)
// as vornel_frame inputs, each block encrypted under this build's default key, which lives in the
// build folder only. Blocks that would carry the connection's token keep their bytes: a token
// exists only on the lock's link.
//   usage: fuzz_vornel_seeds CLEAR_DIR OUT_DIR
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "aes128.h"
#include "vornel_fsm.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CLEAR_DIR OUT_DIR\n", argv[0]);
    return 2;
  }
  fs::create_directories(argv[2]);
  int written = 0;
  for (const auto& entry : fs::directory_iterator(argv[1])) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> clear((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (clear.empty()) continue;
    std::vector<uint8_t> out{clear[0]};
    for (size_t at = 1; at < clear.size(); at += 1 + VN_FRAME_LENGTH) {
      uint8_t block[VN_FRAME_LENGTH] = {};
      for (size_t i = 0; i < VN_FRAME_LENGTH && at + 1 + i < clear.size(); i++) block[i] = clear[at + 1 + i];
      if (clear[at] & 2) out.push_back(0);  // reconnect
      uint8_t cipher[VN_FRAME_LENGTH];
      AES128_ECB_encrypt(block, vornel_aes_skey, cipher);
      out.push_back(VN_FRAME_LENGTH);
      out.insert(out.end(), cipher, cipher + VN_FRAME_LENGTH);
    }
    std::ofstream(fs::path(argv[2]) / entry.path().filename(), std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    written++;
  }
  std::printf("%d protocol A seeds in %s\n", written, argv[2]);
  return written ? 0 : 1;
}
