// Crypto seam on libgcrypt: key objects are S-expressions, raw RSA goes through the "raw"
// data flag, PKCS #1 v1.5 through the "pkcs1" flag.
#include "crypto.h"

#include <gcrypt.h>

#include <cstdlib>
#include <cstring>

namespace serwick {

// Implements the crypto seam's RSA and digest table on libgcrypt. rsa_new turns big-endian numbers
// into key expressions once; the raw and padded operations then wrap their input in a data
// expression, run it against the stored key and pull one named value out of the result. Raw
// results and encrypted blocks go out padded to the modulus size, while decryption returns the
// bare message. The digests, rsa_new and rsa_generate trigger the library's initialisation; the
// other operations need a key object and so run after it.
struct rsa_key {
  gcry_sexp_t public_key;
  gcry_sexp_t private_key;  // null for a public key
  gcry_mpi_t n;
  int size;
};

namespace {

// libgcrypt wants one initialisation before first use; a function-local static makes it
// happen once, thread-safely, whichever entry comes first.
bool ready() {
  // The outcome is kept as well: if initialisation fails once, each later call returns false
  // without trying again.
  static const bool done = [] {
    // This has to be the first libgcrypt call, because it also sets up the library's internals. It
    // returns null when the installed library is older than the headers used for the build.
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    // Key material lives in ordinary memory, as with the OpenSSL backend; no secure-memory
    // pool and no warnings about its absence.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    // Ends the set-up phase, so settings such as the secure-memory one must come before it.
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return done;
}

bool digest(int algo, const uint8_t* data, size_t length, uint8_t* out) {
  if (!ready()) return false;
  // The call reports no status, so true means only that the library was ready. Both algorithms
  // used here write 32 bytes to out.
  gcry_md_hash_buffer(algo, out, data, length);
  return true;
}

bool sha256(const uint8_t* data, size_t length, uint8_t out[32]) { return digest(GCRY_MD_SHA256, data, length, out); }
bool sm3(const uint8_t* data, size_t length, uint8_t out[32]) { return digest(GCRY_MD_SM3, data, length, out); }

gcry_mpi_t mpi_of(const uint8_t* bytes, size_t length) {
  gcry_mpi_t m = nullptr;
  // The unsigned format keeps a number whose top bit is set from being read as negative. The
  // caller owns the result and must release it.
  if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, bytes, length, nullptr) != 0) return nullptr;
  return m;
}

// Writes m big-endian into exactly size bytes, zero-filled on the left.
bool put_mpi(gcry_mpi_t m, uint8_t* out, size_t size) {
  size_t length = 0;
  // Printing to a null buffer only asks for the length, without leading zeros. A 254-byte number
  // going into 256 bytes gets two zero bytes and is then written from out + 2.
  if (gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &length, m) != 0 || length > size) return false;
  std::memset(out, 0, size - length);
  return gcry_mpi_print(GCRYMPI_FMT_USG, out + (size - length), length, nullptr, m) == 0;
}

// Value of the first element of token "name" in s, as an MPI (null when absent).
gcry_mpi_t find_mpi(gcry_sexp_t s, const char* name) {
  gcry_sexp_t token = gcry_sexp_find_token(s, name, 0);
  if (token == nullptr) return nullptr;
  // Element 0 is the token's name, so the number sits at index 1. It is a separate object that
  // outlives the token and is the caller's to release.
  gcry_mpi_t m = gcry_sexp_nth_mpi(token, 1, GCRYMPI_FMT_USG);
  gcry_sexp_release(token);
  return m;
}

// Also works on a half-built key, since the release functions accept null; rsa_new relies on this
// when it fails.
void rsa_free(rsa_key* key) {
  if (key == nullptr) return;
  gcry_sexp_release(key->public_key);
  gcry_sexp_release(key->private_key);
  gcry_mpi_release(key->n);
  std::free(key);
}

rsa_key* rsa_new(const uint8_t* n, size_t n_length, const uint8_t* e, size_t e_length, const uint8_t* d,
                 size_t d_length) {
  if (!ready()) return nullptr;
  // Zeroed memory leaves each handle null until it is set, which is what lets rsa_free clean up
  // after any failed step.
  auto* key = static_cast<rsa_key*>(std::calloc(1, sizeof(rsa_key)));
  if (key == nullptr) return nullptr;
  key->n = mpi_of(n, n_length);
  gcry_mpi_t mpi_e = mpi_of(e, e_length);
  gcry_mpi_t mpi_d = d != nullptr ? mpi_of(d, d_length) : nullptr;
  // A null d gives a public key, but a d that was passed and could not be read fails the whole
  // call instead of quietly giving a public key.
  bool ok = key->n != nullptr && mpi_e != nullptr && (d == nullptr || mpi_d != nullptr) &&
            gcry_sexp_build(&key->public_key, nullptr, "(public-key (rsa (n %m) (e %m)))", key->n, mpi_e) == 0 &&
            (d == nullptr || gcry_sexp_build(&key->private_key, nullptr, "(private-key (rsa (n %m) (e %m) (d %m)))",
                                             key->n, mpi_e, mpi_d) == 0);
  // The key expressions hold their own encoding of the numbers, so e and d can go on success and
  // failure alike. Only n stays, for the range check and for printing.
  gcry_mpi_release(mpi_e);
  gcry_mpi_release(mpi_d);
  if (ok) {
    // Rounds up to whole bytes: 2048 bits give 256, and so do 2041. A zero modulus gives size 0
    // and is refused.
    key->size = static_cast<int>((gcry_mpi_get_nbits(key->n) + 7) / 8);
    ok = key->size > 0;
  }
  if (!ok) {
    rsa_free(key);
    return nullptr;
  }
  return key;
}

int rsa_size(const rsa_key* key) { return key->size; }

// Input of the raw operations: exactly the modulus size and below n, as OpenSSL demands.
gcry_mpi_t raw_input(const rsa_key* key, const uint8_t* in, size_t in_length) {
  if (in_length != static_cast<size_t>(key->size)) return nullptr;
  gcry_mpi_t m = mpi_of(in, in_length);
  // Results are taken modulo n, so a value of n or more could not be recovered by the opposite
  // operation.
  if (m != nullptr && gcry_mpi_cmp(m, key->n) >= 0) {
    gcry_mpi_release(m);
    return nullptr;
  }
  return m;
}

// Runs one operation on data built from "format" and returns the MPI under result_token.
int run(const rsa_key* key, bool use_private, const char* format, gcry_mpi_t value, const char* result_token,
        uint8_t* out) {
  gcry_sexp_t data = nullptr;
  gcry_sexp_t result = nullptr;
  // Stays -1 until the whole result is in out, so each failure falls through to the same releases.
  int status = -1;
  if (gcry_sexp_build(&data, nullptr, format, value) == 0) {
    // The bare private-key operation is reached through signing and the public one through
    // encryption. That is why callers pass "s" or "a" as the token under which the result appears.
    const gcry_error_t err = use_private ? gcry_pk_sign(&result, data, key->private_key)
                                         : gcry_pk_encrypt(&result, data, key->public_key);
    if (err == 0) {
      gcry_mpi_t m = find_mpi(result, result_token);
      if (m != nullptr && put_mpi(m, out, static_cast<size_t>(key->size))) status = key->size;
      gcry_mpi_release(m);
    }
  }
  gcry_sexp_release(result);
  gcry_sexp_release(data);
  return status;
}

int private_raw(rsa_key* key, const uint8_t* in, size_t in_length, uint8_t* out) {
  // A key built without d has no private expression to work with.
  if (key->private_key == nullptr) return -1;
  gcry_mpi_t m = raw_input(key, in, in_length);
  if (m == nullptr) return -1;
  const int status = run(key, true, "(data (flags raw) (value %m))", m, "s", out);
  gcry_mpi_release(m);
  return status;
}

// Undoes private_raw. It needs no check for a missing key part, as rsa_new never returns a key
// without its public expression.
int public_raw(rsa_key* key, const uint8_t* in, size_t in_length, uint8_t* out) {
  gcry_mpi_t m = raw_input(key, in, in_length);
  if (m == nullptr) return -1;
  const int status = run(key, false, "(data (flags raw) (value %m))", m, "a", out);
  gcry_mpi_release(m);
  return status;
}

int public_encrypt_pkcs1(rsa_key* key, const uint8_t* in, size_t in_length, uint8_t* out) {
  // PKCS #1 v1.5 padding takes at least 11 bytes. With a 256-byte modulus a 245-byte message just
  // fits and 246 bytes are refused.
  if (in_length + 11 > static_cast<size_t>(key->size)) return -1;
  gcry_sexp_t data = nullptr;
  gcry_sexp_t result = nullptr;
  int status = -1;
  // %b takes an int length and then the pointer, in that order. The message goes in as bytes, not
  // as a number, so its leading zeros survive.
  if (gcry_sexp_build(&data, nullptr, "(data (flags pkcs1) (value %b))", static_cast<int>(in_length), in) == 0 &&
      gcry_pk_encrypt(&result, data, key->public_key) == 0) {
    gcry_mpi_t m = find_mpi(result, "a");
    if (m != nullptr && put_mpi(m, out, static_cast<size_t>(key->size))) status = key->size;
    gcry_mpi_release(m);
  }
  gcry_sexp_release(result);
  gcry_sexp_release(data);
  return status;
}

int private_decrypt_pkcs1(rsa_key* key, const uint8_t* in, size_t in_length, uint8_t* out) {
  if (key->private_key == nullptr) return -1;
  gcry_mpi_t m = mpi_of(in, in_length);
  gcry_sexp_t data = nullptr;
  gcry_sexp_t result = nullptr;
  int status = -1;
  // The pkcs1 flag makes the library remove the padding and return the message under "value".
  if (m != nullptr && gcry_sexp_build(&data, nullptr, "(enc-val (flags pkcs1) (rsa (a %m)))", m) == 0 &&
      gcry_pk_decrypt(&result, data, key->private_key) == 0) {
    gcry_sexp_t value = gcry_sexp_find_token(result, "value", 0);
    size_t length = 0;
    // The pointer leads into value's own storage, so the copy must be made before value is
    // released.
    const char* bytes = value != nullptr ? gcry_sexp_nth_data(value, 1, &length) : nullptr;
    if (bytes != nullptr && length <= static_cast<size_t>(key->size)) {
      std::memcpy(out, bytes, length);
      status = static_cast<int>(length);
    }
    gcry_sexp_release(value);
  }
  gcry_sexp_release(result);
  gcry_sexp_release(data);
  gcry_mpi_release(m);
  return status;
}

bool rsa_generate(unsigned bits, uint8_t* n, uint8_t* d) {
  if (!ready()) return false;
  gcry_sexp_t params = nullptr;
  gcry_sexp_t pair = nullptr;
  bool ok = false;
  // The exponent is written as a length-prefixed string: five characters, 65537.
  if (gcry_sexp_build(&params, nullptr, "(genkey (rsa (nbits %u) (rsa-use-e 5:65537)))", bits) == 0 &&
      gcry_pk_genkey(&pair, params) == 0) {
    // The generated pair holds a public and a private part; the search is narrowed to the private
    // one, which carries both n and d.
    gcry_sexp_t priv = gcry_sexp_find_token(pair, "private-key", 0);
    gcry_mpi_t mpi_n = priv != nullptr ? find_mpi(priv, "n") : nullptr;
    gcry_mpi_t mpi_d = priv != nullptr ? find_mpi(priv, "d") : nullptr;
    // For 2048 bits each buffer must hold 256 bytes. d can come out shorter than n and is then
    // zero-filled on the left.
    ok = mpi_n != nullptr && mpi_d != nullptr && put_mpi(mpi_n, n, bits / 8) && put_mpi(mpi_d, d, bits / 8);
    gcry_mpi_release(mpi_n);
    gcry_mpi_release(mpi_d);
    gcry_sexp_release(priv);
  }
  gcry_sexp_release(pair);
  gcry_sexp_release(params);
  return ok;
}

void print_public(const rsa_key* key, FILE* out) {
  uint8_t* bytes = nullptr;
  size_t length = 0;
  // The library allocates this buffer, so it goes back through gcry_free and not std::free.
  if (gcry_mpi_aprint(GCRYMPI_FMT_USG, &bytes, &length, key->n) != 0) return;
  std::fprintf(out, "Public-Key: (%u bit)\nModulus:", gcry_mpi_get_nbits(key->n));
  // Starts a new line before bytes 0, 15, 30 and so on, and leaves out the colon after the last
  // byte.
  for (size_t i = 0; i < length; ++i) std::fprintf(out, "%s%02x%s", i % 15 == 0 ? "\n    " : "", bytes[i], i + 1 < length ? ":" : "");
  gcry_free(bytes);
  gcry_mpi_t e = find_mpi(key->public_key, "e");
  unsigned long value = 0;
  uint8_t e_bytes[8] = {};
  // Padding to eight bytes lets the loop rebuild the number: 65537 becomes 00 00 00 00 00 01 00
  // 01, which folds to 0x10001.
  if (e != nullptr && put_mpi(e, e_bytes, sizeof e_bytes)) {
    for (uint8_t b : e_bytes) value = (value << 8) | b;
  }
  gcry_mpi_release(e);
  std::fprintf(out, "\nExponent: %lu (0x%lx)\n", value, value);
}

// The entries are matched by position, so they must follow the field order of crypto_backend.
// sha256 and sm3, or the two raw operations, share a signature and could be swapped without a
// compile error.
constexpr crypto_backend backend{
    "gcrypt",   sha256,     sm3,         rsa_new, rsa_free, rsa_size, private_raw, public_raw, public_encrypt_pkcs1,
    private_decrypt_pkcs1, rsa_generate, print_public,
};

}  // namespace

const crypto_backend& crypto_gcrypt() { return backend; }

}  // namespace serwick
