// The radio kit served to the emulated chip at its boundary: the kit's entry points the image
// links (found by name in its symbols) are answered by the board's simulated kit, arguments from
// the core's registers and memory, results back as the function returns. The kit's calls into the
// GATT application run as guest code, entered from the radio's interrupt through the core's own
// exception entry and return, so the image's interrupt masking meets radio events as on the chip.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit_bus.h"
#include "target_chip.h"

namespace sim {
class Board;
}

namespace sim::target {

class TargetRadio : public CoreHooks {
 public:
  // SYMBOLS: the image's, by name. The kit answers whatever entry points of it the image links.
  TargetRadio(Board& board, std::map<std::string, uint32_t> symbols);
  ~TargetRadio() override;

  void boot(CoreAccess& core) override;
  std::vector<uint32_t> callouts() const override;
  void call_out(CoreAccess& core, uint32_t addr) override;
  uint64_t irq_lines() override;

  // The kit's entry points the image links (tests: which ones the bridge found).
  size_t entry_points() const { return entries_.size(); }

 private:
  struct Entry;
  using Handler = void (TargetRadio::*)(CoreAccess&);

  uint32_t symbol(const char* name) const;
  void start(CoreAccess& core);
  void isr(CoreAccess& core);
  uint32_t put_text(CoreAccess& core, uint32_t offset, const std::string& text);
  void sync_notify_handle();

  // The kit's entry points.
  void kit_start(CoreAccess& c);
  void rsp_primary_service(CoreAccess& c);
  void rsp_read(CoreAccess& c);
  void rsp_not_found(CoreAccess& c);
  void rsp_write(CoreAccess& c);
  void out_data(CoreAccess& c);
  void ble_version(CoreAccess& c);
  void firmware_info(CoreAccess& c);
  void set_name(CoreAccess& c);
  void notify(CoreAccess& c);
  void set_adv_data(CoreAccess& c);
  void set_address(CoreAccess& c);
  void get_address(CoreAccess& c);
  void random32(CoreAccess& c);
  void forget_bonds(CoreAccess& c);

  // The application as the kit calls it: host entry points that run the guest's.
  friend struct AppCalls;
  sim_radio_app app_{};
  std::vector<BLE_CHAR> char_list_;
  std::vector<BLE_UUID128> uuid_list_;
  uint16_t notify_handle_ = 0;
  std::vector<uint8_t> name_;

  Board& board_;
  std::map<std::string, uint32_t> symbols_;
  std::map<uint32_t, Handler> entries_;
  uint32_t isr_ = 0;
  CoreAccess* core_ = nullptr;  // this life of the chip
  bool started_ = false;
  // A write to the receive characteristic: moduleOutData continues into the platform's
  // receive path with the guest's own buffer.
  bool deliver_ = false;
};

// The kit for an image: its symbols from ELF (for --target flash, the image the flash was
// programmed with). Null with a reason when the file has no symbol table.
std::unique_ptr<TargetRadio> radio_for_image(Board& board, const std::string& elf, std::string* error);

}  // namespace sim::target
