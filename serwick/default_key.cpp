// PEM reader for the default key pair: base64 between the armour lines, then just enough DER to
// reach the modulus and private exponent of an RSAPrivateKey, bare or inside a PKCS #8 wrapper.
#include "default_key.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace serwick {

namespace {

// Turns a PEM private key into two fixed-width big-endian numbers. default_key_read loads the file
// named by the environment setting and passes its text to rsa_pem_parse, which finds the armour,
// decodes the base64 into a temporary buffer and walks the DER with der::take. The PKCS #8 path
// peels off its wrapper and then joins the PKCS #1 path. Failure in any layer comes back as false,
// and the buffers that held key material are wiped before they are freed.
constexpr size_t MAX_PEM = 16384;

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Zero is the valid value of 'A', so a bad character needs a negative result.
  return -1;
}

// Decodes base64 text, skipping white space; returns the byte count or 0 on bad input.
size_t base64_decode(std::string_view text, uint8_t* out, size_t capacity) {
  // Old bits run off the top of this word without harm, as only the lowest held bits are still to
  // be written.
  uint32_t bits = 0;
  int held = 0;
  size_t count = 0;
  for (char c : text) {
    // Padding ends the data, and the two or four bits left over are dropped. "TWE=" gives 77 and
    // 97: the byte 77 is written after W with four bits held, 97 after E with two.
    if (c == '=') break;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const int v = base64_value(c);
    if (v < 0) return 0;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      // A full buffer is an error, so a cut-off key never passes for a complete one.
      if (count == capacity) return 0;
      out[count++] = static_cast<uint8_t>(bits >> held);
    }
  }
  return count;
}

// A cursor over bytes it does not own: p and left move together, and the buffer must outlive it.
struct der {
  const uint8_t* p;
  size_t left;

  // Enters the next element if it has the given tag; false on a malformed or other element.
  bool take(uint8_t tag, der& inner) {
    // Each refusal leaves this cursor where it was; it moves only once the whole element is known
    // to fit.
    if (left < 2 || p[0] != tag) return false;
    size_t length = p[1];
    size_t header = 2;
    // Long form: the low seven bits count the length bytes that follow. 30 82 04 A4 gives length
    // 1188 and a 4-byte header. A count of zero, the indefinite form, is not allowed in DER.
    if (length & 0x80) {
      const size_t bytes = length & 0x7F;
      if (bytes == 0 || bytes > 3 || left < 2 + bytes) return false;
      length = 0;
      for (size_t i = 0; i < bytes; ++i) length = (length << 8) | p[2 + i];
      header += bytes;
    }
    // The checks above guarantee header <= left, so the subtraction cannot wrap, whereas adding
    // header to length is avoided altogether.
    if (length > left - header) return false;
    inner = {p + header, length};
    p += header + length;
    left -= header + length;
    return true;
  }
};

constexpr uint8_t TAG_INTEGER = 0x02;
constexpr uint8_t TAG_OCTET_STRING = 0x04;
constexpr uint8_t TAG_SEQUENCE = 0x30;
constexpr uint8_t RSA_ENCRYPTION_OID[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

bool put_integer(const der& value, uint8_t* out, size_t size) {
  const uint8_t* p = value.p;
  size_t length = value.left;
  // DER integers are signed, so a 256-byte modulus with its top bit set is stored as 257 bytes
  // with a zero in front. Without this step it would not fit. A value of zero ends up empty and is
  // refused.
  while (length > 0 && p[0] == 0) {
    ++p;
    --length;
  }
  if (length == 0 || length > size) return false;
  std::memset(out, 0, size - length);
  std::memcpy(out + (size - length), p, length);
  return true;
}

// RSAPrivateKey ::= SEQUENCE { version, n, e, d, p, q, ... }
bool parse_rsa_private_key(der body, uint8_t* n, uint8_t* d, size_t size) {
  // take only steps forward, so version and public exponent must be read to reach the fields
  // behind them. n is written before d, so a failure on d leaves n filled.
  der seq{}, version{}, mod{}, pub{}, priv{};
  return body.take(TAG_SEQUENCE, seq) && seq.take(TAG_INTEGER, version) && seq.take(TAG_INTEGER, mod) &&
         seq.take(TAG_INTEGER, pub) && seq.take(TAG_INTEGER, priv) && put_integer(mod, n, size) &&
         put_integer(priv, d, size);
}

// PrivateKeyInfo ::= SEQUENCE { version, AlgorithmIdentifier { rsaEncryption, NULL }, OCTET STRING }
bool parse_pkcs8(der body, uint8_t* n, uint8_t* d, size_t size) {
  der seq{}, version{}, algorithm{}, key{};
  // The identifier is compared as raw bytes at the start of the algorithm element, after a length
  // check that keeps memcmp inside it. The parameters behind it are not looked at.
  if (!body.take(TAG_SEQUENCE, seq) || !seq.take(TAG_INTEGER, version) || !seq.take(TAG_SEQUENCE, algorithm) ||
      algorithm.left < sizeof RSA_ENCRYPTION_OID ||
      std::memcmp(algorithm.p, RSA_ENCRYPTION_OID, sizeof RSA_ENCRYPTION_OID) != 0 ||
      !seq.take(TAG_OCTET_STRING, key)) {
    return false;
  }
  return parse_rsa_private_key(key, n, d, size);
}

// The base64 text between "-----BEGIN <label>-----" and "-----END <label>-----".
bool armoured(std::string_view text, std::string_view label, std::string_view& body) {
  char begin[64], end[64];
  std::snprintf(begin, sizeof begin, "-----BEGIN %.*s-----", static_cast<int>(label.size()), label.data());
  std::snprintf(end, sizeof end, "-----END %.*s-----", static_cast<int>(label.size()), label.data());
  const size_t from = text.find(begin);
  if (from == std::string_view::npos) return false;
  const size_t start = from + std::strlen(begin);
  // Searching from the end of the BEGIN line skips an END line that stands earlier in the text.
  // body is a view into text, not a copy.
  const size_t to = text.find(end, start);
  if (to == std::string_view::npos) return false;
  body = text.substr(start, to - start);
  return true;
}

}  // namespace

void wipe_secret(void* bytes, size_t length) {
  // Writes through a volatile pointer must be carried out, even when the buffer is freed right
  // afterwards.
  volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
  while (length-- > 0) *p++ = 0;
}

bool rsa_pem_parse(const char* pem, size_t length, uint8_t* n, uint8_t* d, size_t size) {
  const std::string_view text(pem, length);
  std::string_view body;
  // Four base64 characters carry three bytes, so 16384 characters need at most 12288.
  static constexpr size_t MAX_DER = MAX_PEM * 3 / 4;
  auto* bytes = static_cast<uint8_t*>(std::malloc(MAX_DER));
  if (bytes == nullptr) return false;
  bool ok = false;
  // The two labels cannot be confused, because the search includes "-----BEGIN " directly before
  // the label.
  if (armoured(text, "RSA PRIVATE KEY", body)) {
    const size_t count = base64_decode(body, bytes, MAX_DER);
    ok = count > 0 && parse_rsa_private_key({bytes, count}, n, d, size);
  } else if (armoured(text, "PRIVATE KEY", body)) {
    const size_t count = base64_decode(body, bytes, MAX_DER);
    ok = count > 0 && parse_pkcs8({bytes, count}, n, d, size);
  }
  wipe_secret(bytes, MAX_DER);
  std::free(bytes);
  return ok;
}

bool default_key_read(uint8_t n[DEFAULT_KEY_SIZE], uint8_t d[DEFAULT_KEY_SIZE]) {
  bool ok = false;
  const char* path = std::getenv(DEFAULT_KEY_SETTING);
  auto* text = static_cast<char*>(std::malloc(MAX_PEM));
  // An unset or empty setting, a failed allocation and a file that does not open all leave file
  // null, and so end in false.
  FILE* file = path != nullptr && *path != '\0' && text != nullptr ? std::fopen(path, "rb") : nullptr;
  if (file != nullptr) {
    const size_t length = std::fread(text, 1, MAX_PEM, file);
    std::fclose(file);
    // A completely filled buffer may mean a longer file, so 16383 bytes is the most accepted. n[0]
    // must be non-zero for a full 256-byte modulus: a 1024-bit one would start with 128 zero bytes
    // and is refused.
    ok = length > 0 && length < MAX_PEM && rsa_pem_parse(text, length, n, d, DEFAULT_KEY_SIZE) && n[0] != 0;
  }
  if (text != nullptr) {
    wipe_secret(text, MAX_PEM);
    std::free(text);
  }
  // The parser may have written one number before failing, so both are cleared and no half pair
  // reaches the caller.
  if (!ok) {
    wipe_secret(n, DEFAULT_KEY_SIZE);
    wipe_secret(d, DEFAULT_KEY_SIZE);
  }
  return ok;
}

}  // namespace serwick
