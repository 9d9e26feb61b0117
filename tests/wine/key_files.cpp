// Test helper on the host: a fresh RSA-2048 key as the two raw numbers the library takes
// (private exponent and modulus, 256 bytes each, big-endian), for the program run under Wine.
//
//   wine_key_files D_FILE N_FILE
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "rsa_key_file.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wine_key_files D_FILE N_FILE\n");
    return 2;
  }
  flasher_test::ScratchDir dir;
  flasher_test::write_test_key(dir / "key.pem");
  flasher::RsaKey key;
  std::string error;
  if (!flasher::load_rsa_key((dir / "key.pem").string(), &key, &error)) {
    std::fprintf(stderr, "wine_key_files: %s\n", error.c_str());
    return 1;
  }
  flasher_test::write_bytes(argv[1], std::vector<uint8_t>(key.private_exponent.begin(), key.private_exponent.end()));
  flasher_test::write_bytes(argv[2], std::vector<uint8_t>(key.modulus.begin(), key.modulus.end()));
  return 0;
}
