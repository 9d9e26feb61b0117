#include "firmware_image.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

namespace sim {

bool FirmwareImage::load(std::string* error) {
  unload();
  std::string from = path_;
  if (use_copies_) {
    // Each boot gets its own copy of the object, so its data and bss start from the image again.
    copy_ = std::filesystem::temp_directory_path() /
            ("lockfirm-" + std::to_string(getpid()) + "-" + std::to_string(boots_) + ".so");
    std::error_code ec;
    std::filesystem::copy_file(path_, copy_, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      if (error) *error = copy_ + ": " + ec.message();
      return false;
    }
    from = copy_;
  }
  handle_ = dlopen(from.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    if (error) *error = dlerror();
    return false;
  }
  boots_++;
  return true;
}

void FirmwareImage::unload() {
  if (!handle_) return;
  dlclose(handle_);
  handle_ = nullptr;
  if (!copy_.empty()) {
    std::filesystem::remove(copy_);
    copy_.clear();
  } else if (void* probe = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    // Still resident (kept by the loader): drop the probe and use per-boot copies from now on.
    dlclose(probe);
    use_copies_ = true;
  }
}

void* FirmwareImage::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

}  // namespace sim
