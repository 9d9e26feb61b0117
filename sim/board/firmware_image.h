// The firmware built for the host as a shared object, loaded afresh for every boot so that a
// restart loses all RAM state exactly as the chip does, with nothing to clear by hand.
#pragma once
#include <string>

namespace sim {

class FirmwareImage {
 public:
  explicit FirmwareImage(std::string path) : path_(std::move(path)) {}
  ~FirmwareImage() { unload(); }
  FirmwareImage(const FirmwareImage&) = delete;
  FirmwareImage& operator=(const FirmwareImage&) = delete;

  bool load(std::string* error);
  void unload();
  bool loaded() const { return handle_ != nullptr; }
  void* symbol(const char* name) const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string copy_;  // private copy used when the loader keeps the object resident
  void* handle_ = nullptr;
  bool use_copies_ = false;
  unsigned boots_ = 0;
};

}  // namespace sim
