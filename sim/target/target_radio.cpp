/*
 * Serves a Bluetooth kit's entry points for an image on the emulated core by forwarding them to
 * the board's radio model. The constructor turns symbol names into hooked addresses, and when the
 * core reaches one, call_out runs a handler that reads the guest's registers and stack, calls the
 * radio and moves the PC on. In the other direction the radio calls a table of application
 * functions, which AppCalls runs as guest code on the same core. That table is attached by
 * kit_start, so no radio interrupt is raised before the image starts the kit. The static callbacks
 * find their instance through a per-thread pointer that boot and call_out set.
 */
#include "target_radio.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

#include "board.h"
#include "chip_irq.h"
#include "elf_image.h"

namespace sim::target {
namespace {

// Guest tables are read as raw bytes straight into arrays of these structs, so a different size or
// padding on the host would shift each row after the first.
static_assert(sizeof(BLE_CHAR) == 10 && sizeof(BLE_UUID128) == 16, "the tables' layout is the chip's");

// The kit's area in the core's ROM window: its interrupt handler (a hooked first instruction,
// then "bx lr" to return from the exception), then the bytes it hands the image pointers to.
constexpr uint32_t kIsrCode = 0x0, kVersionText = 0x10, kFirmwareText = 0x30, kAddressBytes = 0x50,
                   kTextMax = 0x20;
constexpr uint8_t kIsrBytes[4] = {0xFE, 0xDE, 0x70, 0x47};  // udf #254 (never run), bx lr
constexpr uint8_t kEventReceived = 1;                      // EVT_BT_REV_BUF of the platform

// The application callbacks are plain function pointers without a context argument, so this is how
// they reach the instance and its core. It has to be set before the radio can call back.
thread_local TargetRadio* current = nullptr;  // the board whose firmware thread runs

// Arguments of the function the core is entering: r0-r3, then the caller's stack.
uint32_t arg(CoreAccess& c, unsigned i) {
  // Valid only at the function's first instruction, before a prologue moves SP: argument 4 is then
  // the word at SP, argument 5 the word at SP + 4.
  static constexpr int kRegs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
  if (i < 4) return c.read_reg(kRegs[i]);
  uint32_t v = 0;
  c.read(c.read_reg(UC_ARM_REG_SP) + 4 * (i - 4), &v, 4);
  return v;
}

// Callers pass on the size of the result, not the length they asked for, so an unreadable range
// reaches the radio as zero bytes.
std::vector<uint8_t> bytes(CoreAccess& c, uint32_t addr, size_t n) {
  std::vector<uint8_t> v(n);
  if (!c.read(addr, v.data(), n)) v.clear();  // an address the chip does not have reads as nothing
  return v;
}

// Return from the entry point with RESULT, as the kit's function would.
void give(CoreAccess& c, uint32_t result) {
  // LR carries the Thumb bit of the return address; it is cleared because the PC is written as a
  // plain instruction address.
  c.write_reg(UC_ARM_REG_R0, result);
  c.write_reg(UC_ARM_REG_PC, c.read_reg(UC_ARM_REG_LR) & ~1u);
}

// Room on the guest's stack for what the kit passes by pointer; given back when it goes.
class GuestStack {
 public:
  // SP is saved here and put back by the destructor, so nested instances must end in reverse
  // order, which scoping gives. Addresses from push are good only while the instance lives.
  explicit GuestStack(CoreAccess& c) : c_(c), sp0_(c.read_reg(UC_ARM_REG_SP)) {}
  ~GuestStack() { c_.write_reg(UC_ARM_REG_SP, sp0_); }
  uint32_t push(const void* data, size_t n) {
    // Rounding down to 8 keeps the stack alignment the ARM calling convention asks for at a call.
    // With SP at 0x20001000, 5 bytes land at 0x20000FF8 and the 3 bytes above them are padding.
    const uint32_t sp = (c_.read_reg(UC_ARM_REG_SP) - static_cast<uint32_t>(n)) & ~7u;
    c_.write_reg(UC_ARM_REG_SP, sp);
    c_.write(sp, data, n);
    return sp;
  }

 private:
  CoreAccess& c_;
  uint32_t sp0_;
};

}  // namespace

// The application's entry points as the kit calls them: each runs the guest's function of that
// name on the core, with what the kit passes by pointer copied onto the guest's stack.
struct AppCalls {
  static CoreAccess& core() { return *current->core_; }
  static uint32_t fn(const char* name) { return current->symbol(name); }
  // A function the image lacks counts as one that returned 0, so a callback does not depend on its
  // symbol being present.
  static uint32_t call(const char* name, std::initializer_list<uint32_t> args) {
    const uint32_t f = fn(name);
    return f ? core().call(f, args) : 0;
  }
  // A fifth argument goes on the stack, where the callee finds it at its entry.
  static uint32_t call5(const char* name, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
    GuestStack stack(core());
    // The second word is padding: 8 bytes keep the aligned SP exactly on the fifth argument, where
    // a 4-byte push would do so only by the rounding.
    const uint32_t fifth[2] = {a4, 0};
    stack.push(fifth, sizeof fifth);
    return call(name, {a0, a1, a2, a3});
  }

  static void rd_by_gr_type(u8 pdu_type, u8 op, u16 start, u16 end, u16 type) {
    call5("att_server_rdByGrType", pdu_type, op, start, end, type);
  }
  static void rd_rsp(u8 op, u16 handle, u8 pdu_type) { call("server_rd_rsp", {op, handle, pdu_type}); }
  static void write_rsp(u8 pdu_type, u8 op, u16 handle, u8* value, u8 len) {
    // The value goes on the stack before call5 pushes its own words, so the length ends up at SP
    // and the value stays intact above it.
    GuestStack stack(core());
    const uint32_t at = stack.push(value, len);
    call5("ser_write_rsp", pdu_type, op, handle, at, len);
  }
  static void blob_rd_rsp(u8 op, u16 handle, u8 hdr, u16 offset) {
    call("server_blob_rd_rsp", {op, handle, hdr, offset});
  }
  static void prepare_write(u16 handle, u8* value, u16 len, u16 offset) {
    GuestStack stack(core());
    const uint32_t at = stack.push(value, len);
    call("ser_prepare_write", {handle, at, len, offset});
  }
  static void execute_write() { call("ser_execute_write", {}); }
  static void connect_status(u8 flag) { call("ConnectStausUpdate", {flag}); }
  static u8 primary_service_handle(u16 start, u16 end, u16 uuid16, u16* start_r, u16* end_r) {
    GuestStack stack(core());
    // One zeroed buffer holds both results: the start handle at offset 0 and the end handle at
    // offset 2. If the image lacks the function, both read back as 0.
    const uint16_t out[4] = {};
    const uint32_t at = stack.push(out, sizeof out);
    const u8 found = static_cast<u8>(call5("GetPrimaryServiceHandle", start, end, uuid16, at, at + 2));
    core().read(at, start_r, 2);
    core().read(at + 2, end_r, 2);
    return found;
  }
  static u8 char_list_dim() { return static_cast<u8>(current->char_list_.size()); }
  static u8* device_info(u8* len) {
    GuestStack stack(core());
    const uint8_t zero[4] = {};
    const uint32_t at = stack.push(zero, sizeof zero);
    const uint32_t text = call("getDeviceInfoData", {at});
    uint8_t n = 0;
    core().read(at, &n, 1);
    // The text is copied into the instance because the returned pointer must outlive this call; it
    // holds until the next call replaces name_.
    current->name_ = bytes(core(), text, n);
    *len = static_cast<u8>(current->name_.size());
    return current->name_.data();
  }
  static u8 att_security(u16 handle) { return static_cast<u8>(call("GetAttSecurity", {handle})); }
  static u8 pairing_allowed() { return static_cast<u8>(call("IsPairingAllowed", {})); }
  // Only leaves a mark for out_data, which makes the jump into the guest once the radio has
  // returned. The bytes are not needed here, since the guest still has them at its own address.
  static void deliver(int event, const uint8_t*, uint16_t) {
    if (event == kEventReceived) current->deliver_ = true;
  }
};

TargetRadio::TargetRadio(Board& board, std::map<std::string, uint32_t> symbols)
    : board_(board), symbols_(std::move(symbols)) {
  static const std::pair<const char*, Handler> kEntries[] = {
      {"radio_kit_start", &TargetRadio::kit_start},
      {"att_server_rdByGrTypeRspPrimaryService", &TargetRadio::rsp_primary_service},
      {"att_server_rd", &TargetRadio::rsp_read},
      {"att_notFd", &TargetRadio::rsp_not_found},
      {"ser_write_rsp_pkt", &TargetRadio::rsp_write},
      {"moduleOutData", &TargetRadio::out_data},
      {"get_ble_version", &TargetRadio::ble_version},
      {"GetFirmwareInfo", &TargetRadio::firmware_info},
      {"ble_set_name", &TargetRadio::set_name},
      {"radio_send_notification", &TargetRadio::notify},
      {"radio_set_adv_data", &TargetRadio::set_adv_data},
      {"radio_set_address", &TargetRadio::set_address},
      {"radio_get_address", &TargetRadio::get_address},
      {"radio_get_random32", &TargetRadio::random32},
      {"radio_forget_bonds", &TargetRadio::forget_bonds},
  };
  // Names the image does not define get no hook. Keys drop the Thumb bit, so a symbol value of
  // 0x1235 is stored as 0x1234, the address an instruction is fetched from.
  for (const auto& [name, handler] : kEntries)
    if (const uint32_t a = symbol(name)) entries_[a & ~1u] = handler;
}

TargetRadio::~TargetRadio() {
  if (current == this) current = nullptr;
}

uint32_t TargetRadio::symbol(const char* name) const {
  const auto it = symbols_.find(name);
  return it == symbols_.end() ? 0 : it->second;
}

void TargetRadio::boot(CoreAccess& core) {
  // A new life: the kit starts again when the image starts it; the board's reset has dropped
  // the link and the application.
  core_ = &core;
  current = this;
  // While this is false irq_lines reports nothing, so an event still queued on the board cannot
  // interrupt an image that has not started the kit.
  started_ = false;
  deliver_ = false;
  // The handler code and its binding are set up again for each life. callouts() also lists this
  // address, so it needs boot() to have run first.
  isr_ = core.kit_area() + kIsrCode;
  core.write(isr_, kIsrBytes, sizeof kIsrBytes);
  core.bind_irq(RADIO_IRQn, isr_);
}

std::vector<uint32_t> TargetRadio::callouts() const {
  std::vector<uint32_t> a;
  for (const auto& e : entries_) a.push_back(e.first);
  a.push_back(isr_);
  return a;
}

void TargetRadio::call_out(CoreAccess& core, uint32_t addr) {
  core_ = &core;
  current = this;
  if (addr == isr_) return isr(core);
  const auto it = entries_.find(addr);
  if (it != entries_.end()) (this->*(it->second))(core);
}

uint64_t TargetRadio::irq_lines() {
  // The line follows the queue: it stays raised while events wait, so with three queued the
  // handler is entered again until the third has been served.
  return started_ && board_.radio().pending() ? 1ull << RADIO_IRQn : 0;
}

// The radio's interrupt: one queued central event, then the exception returns.
void TargetRadio::isr(CoreAccess& core) {
  // Tested again at entry because the queue may have emptied between the line being raised and the
  // handler running.
  if (started_ && board_.radio().pending()) board_.radio().service();
  // Skips the 2-byte hooked instruction, so the core goes on at "bx lr" and leaves the exception
  // by its own return sequence.
  core.write_reg(UC_ARM_REG_PC, isr_ + 2);
}

void TargetRadio::sync_notify_handle() {
  // The application's variable lives in guest memory while the radio reads a host copy through the
  // pointer in app_. Without the symbol the copy keeps its value.
  if (const uint32_t a = symbol("cur_notifyhandle")) core_->read(a, &notify_handle_, 2);
}

void TargetRadio::kit_start(CoreAccess& c) {
  // The kit reads the application's tables once, as its library does at start-up.
  char_list_.clear();
  uuid_list_.clear();
  const uint32_t rows = symbol("AttCharList"), uuids = symbol("AttUuid128List");
  // Guest code runs here, in the middle of the hook. The mask keeps the low byte of the result, so
  // the table has at most 255 rows and char_list_dim loses nothing by its cast.
  const uint32_t dim = symbol("GetCharListDim") ? AppCalls::call("GetCharListDim", {}) & 0xFFu : 0;
  char_list_.resize(rows ? dim : 0);
  if (!char_list_.empty()) c.read(rows, char_list_.data(), char_list_.size() * sizeof(BLE_CHAR));
  size_t uuid_rows = 0;
  // The UUID table's length is not given by the image, so it is taken from the highest index in
  // use: rows with indexes 0 and 2 plus some 16-bit ones make 3 entries.
  for (const auto& r : char_list_)
    if (r.uuid128_idx != UUID16_FORMAT) uuid_rows = std::max<size_t>(uuid_rows, r.uuid128_idx + 1u);
  uuid_list_.resize(uuids ? uuid_rows : 0);
  if (!uuid_list_.empty()) c.read(uuids, uuid_list_.data(), uuid_list_.size() * sizeof(BLE_UUID128));
  sync_notify_handle();

  app_ = sim_radio_app{};
  // Without the attribute table or the read callback the application part stays empty; the receive
  // path below is set independently of it.
  if (rows && symbol("server_rd_rsp")) {
    app_ = sim_radio_app{AppCalls::rd_by_gr_type,  AppCalls::rd_rsp,
                         AppCalls::write_rsp,      AppCalls::blob_rd_rsp,
                         AppCalls::prepare_write,  AppCalls::execute_write,
                         AppCalls::connect_status, AppCalls::primary_service_handle,
                         AppCalls::char_list_dim,  AppCalls::device_info,
                         AppCalls::att_security,   AppCalls::pairing_allowed,
                         char_list_.data(),        uuid_list_.data(),
                         &notify_handle_,          nullptr};
  }
  if (symbol("platform_bluetooth_event_notify")) app_.deliver = AppCalls::deliver;
  started_ = true;
  board_.radio().attach(&app_);
  give(c, 0);
}

void TargetRadio::rsp_primary_service(CoreAccess& c) {
  const auto uuid = bytes(c, arg(c, 3), arg(c, 4) & 0xFFu);
  board_.radio().rsp_primary_service(static_cast<uint8_t>(arg(c, 0)), static_cast<uint16_t>(arg(c, 1)),
                                     static_cast<uint16_t>(arg(c, 2)), uuid.data(),
                                     static_cast<uint8_t>(uuid.size()));
  give(c, 0);
}

void TargetRadio::rsp_read(CoreAccess& c) {
  const auto value = bytes(c, arg(c, 3), arg(c, 4) & 0xFFu);
  board_.radio().rsp_read(static_cast<uint8_t>(arg(c, 0)), static_cast<uint8_t>(arg(c, 1)),
                          static_cast<uint16_t>(arg(c, 2)), value.data(), static_cast<uint8_t>(value.size()));
  give(c, 0);
}

void TargetRadio::rsp_not_found(CoreAccess& c) {
  board_.radio().rsp_not_found(static_cast<uint8_t>(arg(c, 0)), static_cast<uint8_t>(arg(c, 1)),
                               static_cast<uint16_t>(arg(c, 2)));
  give(c, 0);
}

void TargetRadio::rsp_write(CoreAccess& c) {
  board_.radio().rsp_write(static_cast<uint8_t>(arg(c, 0)));
  give(c, 0);
}

void TargetRadio::out_data(CoreAccess& c) {
  // Taken before the radio runs, as it may call guest functions that overwrite r0 to r3; both are
  // needed again for the jump.
  const uint32_t data = arg(c, 0), len = arg(c, 1) & 0xFFu;
  const auto value = bytes(c, data, len);
  // Cleared first, so that a mark found afterwards can only come from this call.
  deliver_ = false;
  board_.radio().out_data(value.data(), static_cast<uint8_t>(value.size()));
  if (!deliver_) return give(c, 0);
  // The kit hands the bytes on to the platform's receive path, which returns to the caller.
  deliver_ = false;
  c.write_reg(UC_ARM_REG_R0, kEventReceived);
  c.write_reg(UC_ARM_REG_R1, data);
  c.write_reg(UC_ARM_REG_R2, len);
  // LR is left alone, so the receive function returns straight to whoever called moduleOutData,
  // and no give() is needed.
  c.write_reg(UC_ARM_REG_PC, symbol("platform_bluetooth_event_notify") & ~1u);
}

uint32_t TargetRadio::put_text(CoreAccess& core, uint32_t offset, const std::string& text) {
  std::vector<uint8_t> z(text.begin(), text.end());
  // At most 31 characters and the terminator fit in a slot of 0x20 bytes; a longer text would run
  // from the version slot at 0x10 into the firmware slot at 0x30.
  z.resize(std::min<size_t>(z.size(), kTextMax - 1));
  z.push_back(0);
  core.write(core.kit_area() + offset, z.data(), z.size());
  return core.kit_area() + offset;
}

// The same texts the host build's kit gives.
void TargetRadio::ble_version(CoreAccess& c) { give(c, put_text(c, kVersionText, "simkit 1.0")); }
void TargetRadio::firmware_info(CoreAccess& c) { give(c, put_text(c, kFirmwareText, "simkit-fw 1.0.0")); }

void TargetRadio::set_name(CoreAccess& c) {
  const auto name = bytes(c, arg(c, 0), arg(c, 1) & 0xFFu);
  give(c, board_.radio().set_name(name.data(), static_cast<uint8_t>(name.size())));
}

void TargetRadio::notify(CoreAccess& c) {
  const auto data = bytes(c, arg(c, 0), arg(c, 1) & 0xFFFFu);
  // The application may have changed its handle since the last call, so the copy is refreshed
  // before the radio uses it.
  sync_notify_handle();
  give(c, static_cast<uint32_t>(board_.radio().notify(data.data(), static_cast<uint16_t>(data.size()))));
}

void TargetRadio::set_adv_data(CoreAccess& c) {
  const auto data = bytes(c, arg(c, 0), arg(c, 1) & 0xFFu);
  give(c, static_cast<uint32_t>(board_.radio().set_adv_data(data.data(), static_cast<uint8_t>(data.size()))));
}

void TargetRadio::set_address(CoreAccess& c) {
  const auto a = bytes(c, arg(c, 0), 6);
  // A partly unreadable address comes back empty and leaves the current one in place; the guest
  // gets 0 either way.
  if (a.size() == 6) board_.radio().set_address(a.data());
  give(c, 0);
}

void TargetRadio::get_address(CoreAccess& c) {
  // The guest receives a pointer, so the bytes go into the kit's area, which outlasts the call.
  // Each call rewrites the same 6 bytes.
  const uint32_t at = c.kit_area() + kAddressBytes;
  c.write(at, board_.radio().address().data(), 6);
  give(c, at);
}

void TargetRadio::random32(CoreAccess& c) { give(c, board_.radio_hookup().random32()); }

void TargetRadio::forget_bonds(CoreAccess& c) {
  board_.radio().forget_bonds();
  give(c, 0);
}

// Null when the symbols cannot be read, with the reason left to elf_symbols. An image that has
// symbols but none of the kit's names still gets a radio, only with no entry points hooked.
std::unique_ptr<TargetRadio> radio_for_image(Board& board, const std::string& elf, std::string* error) {
  std::map<std::string, uint32_t> symbols;
  if (!elf_symbols(elf, &symbols, error)) return nullptr;
  return std::make_unique<TargetRadio>(board, std::move(symbols));
}

}  // namespace sim::target
