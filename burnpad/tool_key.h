// The tool's RSA-2048 key pair, read from a PEM file for each run and wiped afterwards: no
// copy of the program carries a key of its own.
#pragma once

#include <cstdint>
#include <string>

struct Tool_Key {
  uint8_t private_exponent[256];
  uint8_t modulus[256];
};

// False when the file cannot be read or holds no RSA-2048 private key.
bool Tool_KeyLoad(const std::string& pem_path, Tool_Key* key);
void Tool_KeyWipe(Tool_Key* key);
