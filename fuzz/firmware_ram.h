// The firmware's RAM in a rig: the writable data and the zero-initialised data of the shared
// object the firmware libraries are linked into (fuzz_firmware_<protocol>), copied and put back
// as a whole. That object's other writable sections stay as they are: the fuzzer's coverage
// counters (sections of their own, which the fuzzer clears before each input and reads after
// it), the sanitizers' tables and the relocated read-only data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzrig {

class FirmwareRam {
 public:
  FirmwareRam();  // finds the sections; aborts when the firmware object is not loaded
  void save();
  void restore() const;
  size_t size() const;
  uint64_t digest() const;  // of the RAM as it is now

 private:
  struct Section {
    uint8_t* at;
    size_t size;
    std::vector<uint8_t> copy;
  };
  std::vector<Section> sections_;
};

// FNV-1a of N bytes at P, going on from H; reads past the sanitizer like the copies.
uint64_t hash_bytes(const uint8_t* p, size_t n, uint64_t h = 0xCBF29CE484222325ull);

}  // namespace fuzzrig

// Defined in the firmware object only: an address inside it.
extern "C" const void* fuzzrig_firmware_anchor();
