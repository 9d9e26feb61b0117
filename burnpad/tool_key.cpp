/*
 * Loads an RSA key pair from a PEM file and erases the temporary text and, on failure, the
 * half-filled key.
 */
#include "tool_key.h"

#include <cstdio>
#include <vector>

#include "default_key.h"

bool Tool_KeyLoad(const std::string& pem_path, Tool_Key* key) {
  std::FILE* file = std::fopen(pem_path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<char> text(16384);
  const size_t n = std::fread(text.data(), 1, text.size(), file);
  std::fclose(file);
  // A completely filled buffer counts as too long, so 16383 bytes is the largest file accepted.
  const bool ok = n > 0 && n < text.size() &&
                  serwick::rsa_pem_parse(text.data(), n, key->modulus, key->private_exponent, sizeof key->modulus) &&
                  key->modulus[0] != 0;
  serwick::wipe_secret(text.data(), text.size());
  if (!ok) Tool_KeyWipe(key);
  return ok;
}

void Tool_KeyWipe(Tool_Key* key) { serwick::wipe_secret(key, sizeof *key); }
