// The boot loader's side of the RSA-2048 challenge: it hands out a random challenge and
// accepts a response r when r^65537 mod n gives the challenge back, n being the modulus
// stored at the start of the key block.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace bootsim {

inline constexpr size_t kKeyBytes = 256;
using Challenge = std::array<uint8_t, kKeyBytes>;

// Offset and bytes of the key-present marker in the key block.
inline constexpr size_t kKeyMarkerOffset = 500;
inline constexpr std::array<uint8_t, 4> kKeyMarker{0x18, 0x7D, 0x24, 0xB0};

bool key_present(std::span<const uint8_t> key_block);

// A random challenge below 2^2047 and below modulus (none for a blank chip). Staying below
// 2^2047 keeps it below every 2048-bit modulus, so that the host can also answer it with the key
// it brings along for a blank chip or for a key replacement. Empty when the generator fails.
std::optional<Challenge> make_challenge(const uint8_t* modulus);

// True when response, read big-endian, is below modulus and response^65537 mod modulus equals
// the challenge.
bool response_matches(std::span<const uint8_t> modulus, const Challenge& challenge,
                      std::span<const uint8_t> response);

}  // namespace bootsim
