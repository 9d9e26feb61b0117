// The radio kit's record in the chip's flash: its bonds (each central's identity address and the
// long-term key pairing made with it) and the count of power-ups that drew on its random source.
// Power-cut safe as the lock's own records are (firmware/hal/record_copy.h): a copy on the page
// beside with a header (marker, sequence number, size, CRC-32, done word) is written first, then
// the record, then the done word; loading finishes an update a cut interrupted. The kit cannot
// link the firmware's store: that one lives in the image loaded at every boot and writes through
// the firmware's platform layer, while the kit is the chip's, below any image.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "flash_map.h"

namespace sim {

class SimFlash;
using BleAddress = std::array<uint8_t, 6>;  // least significant byte first, as on the air
using LinkKey = std::array<uint8_t, 16>;

struct Bond {
  BleAddress identity;
  LinkKey ltk;
  bool operator==(const Bond&) const = default;
};

struct KitRecord {
  uint32_t power_ups = 0;  // power-ups whose random source has been seeded
  std::vector<Bond> bonds;  // oldest first
  bool operator==(const KitRecord&) const = default;
};

class BondStore {
 public:
  static constexpr uint32_t kPage = RADIO_KIT_BOND_PAGE_ADDR, kCopyPage = RADIO_KIT_BOND_COPY_ADDR;
  static constexpr size_t kMaxBonds = 16;

  explicit BondStore(SimFlash& flash) : flash_(flash) {}
  // The record as the flash holds it, an interrupted update finished first (which writes).
  KitRecord load();
  // Stores the next version; false when a flash step failed.
  bool store(const KitRecord& record);

 private:
  SimFlash& flash_;
};

}  // namespace sim
