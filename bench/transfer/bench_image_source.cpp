// The engine's image for the transfer benchmark's firmware: the delivered binding has none.
#include "bench_image.h"
#include "lock_types.h"

namespace {
u8 image[kBenchImageBytes];
}

extern "C" s32 __wrap_sensor_get_upload_image_buf(u8, u8** dst, u32* width, u32* height) {
  for (u32 i = 0; i < kBenchImageBytes; i++) image[i] = bench_image_byte(i);
  *dst = image;
  if (width) *width = kBenchImageWidth;
  if (height) *height = kBenchImageBytes / kBenchImageWidth;
  return static_cast<s32>(kBenchImageBytes);
}
