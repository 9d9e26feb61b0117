// The image the transfer benchmark's firmware uploads, known to both sides of the line.
#pragma once
#include <cstdint>

constexpr uint32_t kBenchImageBytes = 64 * 1024;
constexpr uint32_t kBenchImageWidth = 256;
constexpr uint8_t bench_image_byte(uint32_t i) { return static_cast<uint8_t>(i * 7 + (i >> 8)); }
