/*
 * Holds one RSA key in two forms: heap copies of its numbers, and backend objects built from those
 * copies. Callers go through the operation table: keys_set or keys_generate stores the numbers, a
 * load operation builds the objects, and the encrypt and decrypt operations then work on the
 * objects alone. The two forms are not kept in step, so storing new numbers leaves earlier objects
 * in use until the next load.
 */
#include "rsa_keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "default_key.h"

namespace serwick {

namespace {

// Wipes before freeing, so length must still describe the whole allocation. Resetting both fields
// makes a second call harmless.
void free_number(uint8_t*& bytes, size_t& length) {
  if (bytes != nullptr) {
    wipe_secret(bytes, length);
    std::free(bytes);
  }
  bytes = nullptr;
  length = 0;
}

void keys_clear(rsa_keys* keys) {
  free_number(keys->e, keys->e_length);
  free_number(keys->d, keys->d_length);
  free_number(keys->n, keys->n_length);
}

// The length is stored only after the copy succeeds, so a failed allocation leaves null with the
// length 0 that keys_clear set.
bool copy_number(const uint8_t* from, size_t length, uint8_t*& to, size_t& to_length) {
  to = static_cast<uint8_t*>(std::malloc(length));
  if (to == nullptr) return false;
  std::memcpy(to, from, length);
  to_length = length;
  return true;
}

// The old numbers are freed before the arguments are read, so no argument may point into the
// holder itself. A null pointer or a zero length both count as a missing part.
int keys_set(rsa_keys* keys, const uint8_t* d, size_t d_length, const uint8_t* n, size_t n_length, const uint8_t* e,
             size_t e_length) {
  keys_clear(keys);
  uint8_t default_n[DEFAULT_KEY_SIZE];
  uint8_t default_d[DEFAULT_KEY_SIZE];
  const bool need_default = d == nullptr || d_length == 0 || n == nullptr || n_length == 0;
  // Without a configured default pair a missing part stays missing and the set fails.
  const bool have_default = need_default && default_key_read(default_n, default_d);
  if (d == nullptr || d_length == 0) {
    d = have_default ? default_d : nullptr;
    d_length = DEFAULT_KEY_SIZE;
  }
  if (n == nullptr || n_length == 0) {
    n = have_default ? default_n : nullptr;
    n_length = DEFAULT_KEY_SIZE;
  }
  if (e == nullptr || e_length == 0) {
    e = RSA_PUBLIC_EXPONENT;
    e_length = sizeof RSA_PUBLIC_EXPONENT;
  }
  // Stops at the first failed copy; keys_clear below then removes the numbers already stored, so a
  // failed set leaves the holder empty, not half filled.
  const bool ok = d != nullptr && n != nullptr && copy_number(e, e_length, keys->e, keys->e_length) &&
                  copy_number(d, d_length, keys->d, keys->d_length) &&
                  copy_number(n, n_length, keys->n, keys->n_length);
  if (have_default) {
    wipe_secret(default_d, sizeof default_d);
  }
  if (!ok) {
    keys_clear(keys);
    return -1;
  }
  return 0;
}

// Frees the objects but keeps the numbers, so a later load can rebuild them.
int keys_release(rsa_keys* keys) {
  if (keys->public_key != nullptr) keys->crypto->rsa_free(keys->public_key);
  if (keys->private_key != nullptr) keys->crypto->rsa_free(keys->private_key);
  keys->public_key = nullptr;
  keys->private_key = nullptr;
  return 0;
}

bool have_numbers(const rsa_keys* keys, bool need_private) {
  return keys->n != nullptr && keys->e != nullptr && (!need_private || keys->d != nullptr);
}

// With numbers missing, the old object stays. Otherwise it is freed before the new one is built,
// so a backend failure leaves private_key null.
int keys_load_private(rsa_keys* keys) {
  if (!have_numbers(keys, true)) return -1;
  if (keys->private_key != nullptr) keys->crypto->rsa_free(keys->private_key);
  keys->private_key = keys->crypto->rsa_new(keys->n, keys->n_length, keys->e, keys->e_length, keys->d, keys->d_length);
  return keys->private_key != nullptr ? 0 : -1;
}

int load_public_quiet(rsa_keys* keys) {
  if (!have_numbers(keys, false)) return -1;
  if (keys->public_key != nullptr) keys->crypto->rsa_free(keys->public_key);
  // Null and 0 in place of d keep the private exponent out of this object.
  keys->public_key = keys->crypto->rsa_new(keys->n, keys->n_length, keys->e, keys->e_length, nullptr, 0);
  return keys->public_key != nullptr ? 0 : -1;
}

int keys_load_public(rsa_keys* keys) {
  if (load_public_quiet(keys) != 0) return -1;
  keys->crypto->print_public(keys->public_key, stdout);
  return 0;
}

// If the public half fails, the private object stays loaded although -1 is returned.
int keys_load_pair(rsa_keys* keys) {
  if (keys_load_private(keys) != 0) return -1;
  return keys_load_public(keys);
}

int keys_generate(rsa_keys* keys) {
  constexpr unsigned BITS = 2048;
  uint8_t n[BITS / 8];
  uint8_t d[BITS / 8];
  int status = keys->crypto->rsa_generate(BITS, n, d) ? 0 : -1;
  if (status == 0) status = keys_set(keys, d, sizeof d, n, sizeof n, nullptr, 0);
  // keys_set has made its own copy by now; the stack copy is wiped on failure too.
  wipe_secret(d, sizeof d);
  return status;
}

using operation = int (*)(rsa_key*, const uint8_t*, size_t, uint8_t*);

// Slots 5, 7 and 8: announce, allocate the modulus-size output, run the backend operation.
int run_to_buffer(const char* name, const char* call, rsa_key* key, const crypto_backend& crypto, operation op,
                  const uint8_t* in, size_t in_length, uint8_t** out, size_t* out_length) {
  std::printf("%s:Begin %s ...\n", name, call);
  if (key == nullptr) return -1;
  // The buffer has the modulus size, but the length handed out is the backend's result: with a
  // 2048-bit key, a decryption yielding 32 bytes gives a 256-byte buffer and a length of 32. On
  // failure neither output is written.
  const int size = crypto.rsa_size(key);
  auto* buffer = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(size)));
  if (buffer == nullptr) {
    std::printf("%s:malloc error!\n", name);
    return -1;
  }
  const int result = op(key, in, in_length, buffer);
  if (result < 0) {
    wipe_secret(buffer, static_cast<size_t>(size));
    std::free(buffer);
    return result;
  }
  *out = buffer;
  *out_length = static_cast<size_t>(result);
  return 0;
}

int prikey_encrypt(rsa_keys* keys, const uint8_t* in, size_t in_length, uint8_t** out, size_t* out_length) {
  return run_to_buffer("prikey_encrypt", "RSA_private_encrypt", keys->private_key, *keys->crypto,
                       keys->crypto->private_raw, in, in_length, out, out_length);
}

int pubkey_encrypt(rsa_keys* keys, const uint8_t* in, size_t in_length, uint8_t** out, size_t* out_length) {
  return run_to_buffer("pubkey_encrypt", "RSA_public_encrypt", keys->public_key, *keys->crypto,
                       keys->crypto->public_encrypt_pkcs1, in, in_length, out, out_length);
}

int prikey_decrypt(rsa_keys* keys, const uint8_t* in, size_t in_length, uint8_t** out, size_t* out_length) {
  return run_to_buffer("prikey_decrypt", "RSA_private_decrypt", keys->private_key, *keys->crypto,
                       keys->crypto->private_decrypt_pkcs1, in, in_length, out, out_length);
}

// Compares instead of handing the result out: 0 means equal, and a mismatch gives -1, as a missing
// key does.
int pubkey_decrypt(rsa_keys* keys, const uint8_t* in, size_t in_length, const uint8_t* expected,
                   size_t expected_length) {
  uint8_t* plain = nullptr;
  size_t plain_length = 0;
  const int status = run_to_buffer("pubkey_decrypt", "RSA_public_decrypt", keys->public_key, *keys->crypto,
                                   keys->crypto->public_raw, in, in_length, &plain, &plain_length);
  if (status != 0) return status;
  // Lengths are compared first, so memcmp never reads past the end of expected.
  const bool equal = plain_length == expected_length && std::memcmp(plain, expected, plain_length) == 0;
  std::free(plain);
  return equal ? 0 : -1;
}

// Filled by position, in the field order of rsa_keys_ops. Several neighbours share a type, so a
// wrong order can compile unnoticed.
constexpr rsa_keys_ops ops{
    keys_generate,  keys_set,       keys_load_pair, keys_load_private, keys_load_public, prikey_encrypt,
    pubkey_decrypt, pubkey_encrypt, prikey_decrypt, keys_release,      keys_clear,
};

}  // namespace

rsa_keys* rsa_keys_create(const crypto_backend& crypto) {
  auto* keys = static_cast<rsa_keys*>(std::calloc(1, sizeof(rsa_keys)));
  if (keys == nullptr) return nullptr;
  keys->ops = &ops;
  // Only the address is kept, so the backend must outlive the holder.
  keys->crypto = &crypto;
  return keys;
}

void rsa_keys_destroy(rsa_keys* keys) {
  if (keys == nullptr) return;
  keys_release(keys);
  keys_clear(keys);
  std::free(keys);
}

}  // namespace serwick
