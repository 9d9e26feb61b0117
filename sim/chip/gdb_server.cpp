// GDB remote serial protocol for the emulated Cortex-M4F: packets, registers, memory, stops.
#include "gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace sim::chip {
namespace {

// Signal numbers as gdb sees them in a stop reply. The first also serves when the core names no
// signal; the second is what Ctrl-C passes to request_halt().
constexpr int kSigTrap = 5, kSigInt = 2;
constexpr size_t kPacketSize = 0x4000;  // offered in qSupported

// Register numbers of the target description below: the M-profile core, the FPU's doubles and
// status, the two stack pointers, the mask and control registers.
constexpr uint32_t kXpsrThumb = 1u << 24;
// d0 to d15 take 17 to 32. Registers from kD0 up to but not including kFpscr are 8 bytes wide, all
// others 4, and the 'g' and 'G' packets rely on that.
constexpr unsigned kXpsr = 16, kD0 = 17, kFpscr = 33, kMsp = 34, kRegCount = 40;
// Indexed by n - kMsp, so the order has to match the last registers of target_xml(): number 36 is
// index 2, PRIMASK.
constexpr int kSystemRegs[] = {UC_ARM_REG_MSP, UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI,
                               UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL};

// Registers without a regnum take the number after the one before, so the order of the elements is
// the numbering: sp follows r12 as 13, xpsr is 16, d0 17, fpscr 33, control 39. Moving one means
// changing the constants above and kSystemRegs.
std::string target_xml() {
  std::string x =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
      "<architecture>arm</architecture>\n<feature name=\"org.gnu.gdb.arm.m-profile\">\n";
  for (int i = 0; i <= 12; i++) x += "<reg name=\"r" + std::to_string(i) + "\" bitsize=\"32\" regnum=\"" + std::to_string(i) + "\"/>\n";
  x += "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n<reg name=\"lr\" bitsize=\"32\"/>\n"
       "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n<reg name=\"xpsr\" bitsize=\"32\"/>\n</feature>\n"
       "<feature name=\"org.gnu.gdb.arm.vfp\">\n";
  for (int i = 0; i < 16; i++) x += "<reg name=\"d" + std::to_string(i) + "\" bitsize=\"64\" type=\"ieee_double\"/>\n";
  x += "<reg name=\"fpscr\" bitsize=\"32\" type=\"int\" group=\"float\"/>\n</feature>\n"
       "<feature name=\"org.gnu.gdb.arm.m-system\">\n"
       "<reg name=\"msp\" bitsize=\"32\" type=\"data_ptr\" group=\"system\"/>\n"
       "<reg name=\"psp\" bitsize=\"32\" type=\"data_ptr\" group=\"system\"/>\n</feature>\n"
       "<feature name=\"org.lockpack.cortex-m.masks\">\n"
       "<reg name=\"primask\" bitsize=\"32\" group=\"system\"/>\n<reg name=\"basepri\" bitsize=\"32\" group=\"system\"/>\n"
       "<reg name=\"faultmask\" bitsize=\"32\" group=\"system\"/>\n<reg name=\"control\" bitsize=\"32\" group=\"system\"/>\n"
       "</feature>\n</target>\n";
  return x;
}

std::string hex_of(uint32_t v) {
  char t[12];
  std::snprintf(t, sizeof t, "0x%x", v);
  return t;
}

std::string memory_map_xml(uint32_t flash_size) {
  // Leaves the tag open: plain regions are closed with "/>", while flash takes a blocksize child,
  // the unit in which gdb erases.
  auto region = [](const char* type, uint32_t start, uint32_t len) {
    return std::string("<memory type=\"") + type + "\" start=\"" + hex_of(start) + "\" length=\"" + hex_of(len) + "\"";
  };
  return "<?xml version=\"1.0\"?>\n<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
         "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n<memory-map>\n" +
         region("rom", kRomBase, kRomSize) + "/>\n" + region("flash", CHIP_FLASH_BASE, flash_size) +
         "><property name=\"blocksize\">" + hex_of(CHIP_FLASH_PAGE_SIZE) + "</property></memory>\n" +
         region("ram", CHIP_RAM_BASE, CHIP_RAM_SIZE) + "/>\n" + region("ram", kPeriphBase, kPeriphSize) + "/>\n" +
         region("ram", kUpperBase, kUpperSize) + "/>\n" + region("ram", kPpbBase, kPpbSize) + "/>\n</memory-map>\n";
}

// Little-endian bytes of V as hex, as registers go on the wire.
std::string le_hex(uint64_t v, unsigned bytes) {
  // Low byte first, but the high digit first within each byte: 0x08000100 in 4 bytes becomes
  // "00010008".
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < bytes; i++, v >>= 8) s += d[(v >> 4) & 15], s += d[v & 15];
  return s;
}

// Gives -1 for anything but a hex digit, which the callers test for.
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty text is valid and gives no bytes. After a failure on a bad digit, OUT holds the bytes
// converted up to it.
bool from_hex(const std::string& hex, std::vector<uint8_t>* out) {
  if (hex.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

std::string to_hex(std::span<const uint8_t> bytes) {
  std::string s;
  for (uint8_t b : bytes) s += le_hex(b, 1);
  return s;
}

bool parse_u32(const std::string& text, uint32_t* v) {
  // Eight digits at most, so the shifts below cannot lose bits. V is written only on success.
  if (text.empty() || text.size() > 8) return false;
  uint32_t r = 0;
  for (char c : text) {
    const int n = nibble(c);
    if (n < 0) return false;
    r = r << 4 | static_cast<uint32_t>(n);
  }
  *v = r;
  return true;
}

// "ADDR,LEN" at the start of TEXT (after a prefix); the rest after SEP, if asked.
bool parse_range(const std::string& text, uint32_t* addr, uint32_t* len, char sep = 0, std::string* rest = nullptr) {
  // SEP is searched for after the comma: "20000000,4:01020304" with ':' gives address 0x20000000,
  // length 4 and the rest "01020304". REST needs a SEP to be given, since the rest begins one past
  // it.
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  const size_t end = sep ? text.find(sep, comma) : text.size();
  if (end == std::string::npos) return false;
  if (rest) *rest = text.substr(end + 1);
  return parse_u32(text.substr(0, comma), addr) && parse_u32(text.substr(comma + 1, end - comma - 1), len);
}

// A qXfer read of DOC: the part asked for, 'l' when it is the last.
std::string xfer(const std::string& doc, const std::string& range) {
  uint32_t off = 0, len = 0;
  if (!parse_range(range, &off, &len)) return "E01";
  // For a document of 100 bytes, "0,40" gives 'm' and 64 bytes, then "40,40" gives 'l' and the
  // last 36. An offset at or past the end gives a bare 'l'.
  if (off >= doc.size()) return "l";
  const std::string part = doc.substr(off, len);
  return (off + part.size() >= doc.size() ? "l" : "m") + part;
}

}  // namespace

// The watcher is told to quit and joined before the sockets are closed, so it cannot poll or read
// a descriptor that is already gone. It sees quit_ at its next turn, after a sleep of 5 ms or a
// poll of 20 ms at most.
GdbServer::~GdbServer() {
  stop_watching();
  {
    std::lock_guard lk(io_m_);
    quit_ = true;
  }
  if (watcher_.joinable()) watcher_.join();
  if (fd_ >= 0) close(fd_);
  if (listen_fd_ >= 0) close(listen_fd_);
}

bool GdbServer::listen(uint16_t port, std::string* error) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never beyond this machine
  socklen_t alen = sizeof a;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 1) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &alen) != 0) {
    *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  // Read back from the socket, because port 0 lets the system choose one.
  port_ = ntohs(a.sin_port);
  return true;
}

// Blocks until a debugger connects, and needs a successful listen() before it. The watcher starts
// here but leaves the socket alone until start_watching().
bool GdbServer::accept(std::string* error) {
  fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd_ < 0) {
    *error = std::string("no debugger connected: ") + std::strerror(errno);
    return false;
  }
  const int one = 1;
  // The protocol is a ping-pong of small packets, which Nagle's algorithm would delay.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  close(listen_fd_);  // one debugger a run
  listen_fd_ = -1;
  watcher_ = std::thread(&GdbServer::watch_loop, this);
  return true;
}

void GdbServer::disconnect() {
  // The lock keeps the watcher from reading while the descriptor is closed. The watcher then finds
  // fd_ negative and ends.
  std::lock_guard lk(io_m_);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// ---- while the core runs: Ctrl-C ----

void GdbServer::start_watching() {
  // From here the watcher thread owns the reading side of the socket, and read_packet() must not
  // run until stop_watching().
  std::lock_guard lk(io_m_);
  running_ = true;
}

void GdbServer::stop_watching() {
  // Taking the lock waits for a read in progress. The watcher checks running_ again under this
  // lock before it reads, so once this returns, pending_ and the socket belong to the packet loop.
  std::lock_guard lk(io_m_);
  running_ = false;
}

// Looks for Ctrl-C while the core runs. io_m_ covers the socket, the flags and, during a read,
// pending_; core_m_ is taken inside it for the core. Code that needs both locks has to keep that
// order.
void GdbServer::watch_loop() {
  for (;;) {
    int fd = -1;
    bool running = false;
    {
      std::lock_guard lk(io_m_);
      if (quit_ || fd_ < 0) return;
      fd = fd_;
      running = running_;
    }
    if (!running) {  // the packet loop has the socket
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // Polled without the lock, so that stop_watching() need not wait for the timeout. The state
    // may have changed meanwhile, hence the second check below and the use of fd_ instead of the
    // copy.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    std::lock_guard lk(io_m_);
    if (!running_ || fd_ < 0) continue;
    char buf[256];
    const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) {  // the debugger went away: the core runs on alone
      close(fd_);
      fd_ = -1;
      return;
    }
    for (ssize_t i = 0; i < n; i++) {
      // A bare byte 3 outside any packet is gdb's interrupt. Other bytes are kept for
      // read_packet(), so the beginning of a packet caught here is not lost.
      if (buf[i] == '\x03') {
        std::lock_guard ck(core_m_);
        if (core_) core_->request_halt(kSigInt);
      } else {
        pending_ += buf[i];
      }
    }
  }
}

// ---- packets ----

bool GdbServer::read_packet(std::string* packet) {
  // Each turn takes a complete packet out of pending_ or receives more bytes, so packets may
  // arrive in pieces or several at once.
  for (;;) {
    const size_t start = pending_.find('$');
    if (start != std::string::npos) {
      const size_t hash = pending_.find('#', start);
      // Two checksum digits have to follow the '#': "$g#67" is complete at 5 bytes, with the '#'
      // at 2.
      if (hash != std::string::npos && pending_.size() >= hash + 3) {
        *packet = pending_.substr(start + 1, hash - start - 1);
        uint8_t sum = 0;
        for (char c : *packet) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
        const int hi = nibble(pending_[hash + 1]), lo = nibble(pending_[hash + 2]);
        pending_.erase(0, hash + 3);
        const bool good = hi >= 0 && lo >= 0 && (hi << 4 | lo) == sum;
        // After a '-' gdb sends the packet again, so a bad one is dropped and the loop goes on. In
        // no-ack mode the checksum is not enforced.
        if (!no_ack_) (void)!::send(fd_, good ? "+" : "-", 1, MSG_NOSIGNAL);
        if (good || no_ack_) return true;
        continue;
      }
    } else {
      pending_.clear();  // acks and a Ctrl-C while halted
    }
    // A packet never longer than the size offered; anything longer is not a debugger's.
    if (pending_.size() > 2 * kPacketSize) return false;
    char buf[4096];
    // A closed connection and an error both end in false, which halted() takes as the debugger
    // having left.
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

void GdbServer::send_packet(const std::string& data) {
  uint8_t sum = 0;
  for (char c : data) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  // The checksum is the byte sum modulo 256: "OK" is 0x4F + 0x4B, sent as "$OK#9a". Acks are not
  // waited for; read_packet() discards them.
  const std::string frame = "$" + data + "#" + le_hex(sum, 1);
  (void)!::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
}

std::string GdbServer::stop_reply() const {
  // Without a core the reply is a plain trap, "T05". A write watchpoint hit at 0x20000010 gives
  // "T05watch:20000010;", the address without its 0x.
  const DebugStop s = core_ ? core_->debug_stop() : DebugStop{};
  const int sig = s.signal ? s.signal : kSigTrap;
  std::string r = "T" + le_hex(static_cast<uint32_t>(sig), 1);
  if (s.kind == DebugStop::Watch)
    r += std::string(s.watch_type == 'w' ? "watch" : s.watch_type == 'r' ? "rwatch" : "awatch") + ":" +
         hex_of(s.address).substr(2) + ";";
  return r;
}

// ---- registers and memory ----

bool GdbServer::read_register(unsigned n, std::string* hex) {
  // Fails without a core, which read_registers() turns into "unavailable" and a 'p' packet into an
  // error.
  if (!core_ || n >= kRegCount) return false;
  if (n < 16) {
    *hex = le_hex(core_->core_reg(static_cast<int>(n)), 4);
  } else if (n == kXpsr) {
    *hex = le_hex(core_->reg(UC_ARM_REG_XPSR) | kXpsrThumb, 4);  // the emulator leaves out T: an M core is always in Thumb
  } else if (n < kFpscr) {
    // A double goes through the emulator's own call because it needs 8 bytes.
    uint64_t d = 0;
    uc_reg_read(core_->uc(), UC_ARM_REG_D0 + static_cast<int>(n - kD0), &d);
    *hex = le_hex(d, 8);
  } else if (n == kFpscr) {
    *hex = le_hex(core_->reg(UC_ARM_REG_FPSCR), 4);
  } else {
    *hex = le_hex(core_->reg(kSystemRegs[n - kMsp]), 4);
  }
  return true;
}

bool GdbServer::write_register(unsigned n, const std::string& hex) {
  std::vector<uint8_t> b;
  // The width must match the register exactly, so a truncated value, or the 'x' digits of an
  // unavailable register, is refused before anything is written.
  if (!core_ || n >= kRegCount || !from_hex(hex, &b) || b.size() != (n >= kD0 && n < kFpscr ? 8u : 4u)) return false;
  uint64_t v = 0;
  // The last byte on the wire is the most significant, so the value is built from the back:
  // "00010008" gives 0x08000100.
  for (size_t i = b.size(); i-- > 0;) v = v << 8 | b[i];
  const auto v32 = static_cast<uint32_t>(v);
  if (n < 13) {
    core_->set_reg(UC_ARM_REG_R0 + static_cast<int>(n), v32);
  } else if (n < 16) {
    // The emulator's numbers for SP, LR and PC do not follow on from R12, so they are named one by
    // one. Bit 0 of a PC is the Thumb mark and is cleared.
    core_->set_reg(n == 13 ? UC_ARM_REG_SP : n == 14 ? UC_ARM_REG_LR : UC_ARM_REG_PC, n == 15 ? v32 & ~1u : v32);
  } else if (n == kXpsr) {
    core_->set_reg(UC_ARM_REG_XPSR, v32);
  } else if (n < kFpscr) {
    uc_reg_write(core_->uc(), UC_ARM_REG_D0 + static_cast<int>(n - kD0), &v);
  } else if (n == kFpscr) {
    core_->set_reg(UC_ARM_REG_FPSCR, v32);
  } else {
    core_->set_reg(kSystemRegs[n - kMsp], v32);
  }
  return true;
}

std::string GdbServer::read_registers() {
  std::string all, one;
  // A register that cannot be read still fills its full width with 'x', since gdb finds the later
  // ones by offset alone: xpsr starts at digit 128, d0 at 136.
  for (unsigned n = 0; n < kRegCount; n++) all += read_register(n, &one) ? one : std::string(n >= kD0 && n < kFpscr ? 16 : 8, 'x');
  return all;
}

// Only memory that reads without side effects: flash, RAM, ROM. A register window would run
// its model (a status register that clears when read), so the debugger is refused there.
std::string GdbServer::read_memory(uint32_t addr, uint32_t len) {
  if (!core_ || len > 0x10000) return "E01";
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < len; i++) {
    // The first byte with no backing memory ends the read, so a range running over the end of RAM
    // gives the part before it. Only a range whose very first byte is unreadable gives E14.
    const uint8_t* p = core_->code_at(addr + i);
    if (!p) break;
    bytes.push_back(*p);
  }
  return bytes.empty() && len ? "E14" : to_hex(bytes);
}

bool GdbServer::write_memory(uint32_t addr, std::span<const uint8_t> bytes) {
  if (!core_ || bytes.empty()) return core_ != nullptr;
  // The last address, not one past it, so a range ending at the top of the address space does not
  // wrap to 0.
  const uint32_t last = addr + static_cast<uint32_t>(bytes.size()) - 1;
  // Both ends must lie in the same kind of memory; a range that starts in flash and ends outside
  // it is refused. Flash goes through the host, not through a plain core write.
  if (core_->in_flash(addr) && core_->in_flash(last)) {
    if (!host_.flash_program(addr, bytes)) return false;
    uc_ctl_remove_cache(core_->uc(), addr, uint64_t{last} + 1);  // code translated from the old bytes
    return true;
  }
  // One unsigned comparison checks both bounds, as an address below the base wraps to a huge
  // offset.
  if (addr - CHIP_RAM_BASE < CHIP_RAM_SIZE && last - CHIP_RAM_BASE < CHIP_RAM_SIZE)
    return core_->write(addr, bytes.data(), bytes.size());
  return false;
}

// ---- breakpoints and watchpoints ----

bool GdbServer::apply(const Point& p, bool insert) {
  if (!core_) return true;  // it goes into the next core
  if (p.type == '0' || p.type == '1') return insert ? core_->add_breakpoint(p.addr) : core_->remove_breakpoint(p.addr);
  // gdb's point types 2, 3 and 4 are write, read and access watchpoints; the letters are those
  // stop_reply() turns back into names.
  const char kind = p.type == '2' ? 'w' : p.type == '3' ? 'r' : 'a';
  return insert ? core_->add_watchpoint(kind, p.addr, p.len) : core_->remove_watchpoint(kind, p.addr, p.len);
}

std::string GdbServer::set_point(const std::string& packet, bool insert) {
  uint32_t addr = 0, len = 0;
  const char type = packet.size() > 1 ? packet[1] : 0;
  // "Z0,ADDR,KIND[;conditions]"
  if (type < '0' || type > '4' || packet.size() < 3 || !parse_range(packet.substr(3, packet.find(';') - 3), &addr, &len))
    return "E01";
  // Hardware breakpoints become software ones, so "Z1" and "Z0" for the same address and kind are
  // one point, and either 'z' removes it.
  const Point p{type == '1' ? '0' : type, addr, len};
  std::lock_guard lk(core_m_);
  for (auto it = points_.begin(); it != points_.end(); ++it)
    if (it->type == p.type && it->addr == p.addr && it->len == p.len) {
      // gdb may repeat a packet, so inserting a point twice or removing an absent one is OK and
      // changes nothing.
      if (insert) return "OK";
      apply(p, false);
      points_.erase(it);
      return "OK";
    }
  if (!insert) return "OK";
  // For a breakpoint the second number is a kind, not a length, so it is not checked.
  if (p.type != '0' && (p.len == 0 || p.len > 0x10000)) return "E01";
  // Remembered only once the core has accepted it. Without a core apply() reports success, and the
  // point waits in points_ for set_core().
  if (!apply(p, true)) return "E01";
  points_.push_back(p);
  return "OK";
}

void GdbServer::drop_points() {
  // Called when the debugger leaves, so the core does not go on stopping for points nobody
  // handles.
  std::lock_guard lk(core_m_);
  for (const Point& p : points_) apply(p, false);
  points_.clear();
}

void GdbServer::set_core(ChipCore* core) {
  // points_ outlives a core, so breakpoints survive its replacement: each is inserted again into
  // the new one. The lock keeps the watcher from using the old pointer during the change.
  std::lock_guard lk(core_m_);
  core_ = core;
  for (const Point& p : points_) apply(p, true);
}

// ---- the session ----

std::string GdbServer::query(const std::string& p) {
  if (p.starts_with("qSupported"))
    return "PacketSize=" + hex_of(kPacketSize).substr(2) + ";qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+";
  if (p == "QStartNoAckMode") {
    // Sent from here, and halted() leaves out its usual reply for this packet, or an empty one
    // would follow the OK.
    send_packet("OK");
    no_ack_ = true;
    return {};
  }
  if (p.starts_with("qXfer:features:read:target.xml:")) return xfer(target_xml(), p.substr(31));
  if (p.starts_with("qXfer:memory-map:read::"))
    return xfer(memory_map_xml(core_ ? core_->flash_size() : CHIP_FLASH_SIZE), p.substr(23));
  if (p == "qAttached") return "1";
  if (p == "qfThreadInfo") return "m1";
  if (p == "qsThreadInfo") return "l";
  if (p == "qC") return "QC1";
  if (p.starts_with("qSymbol")) return "OK";
  if (p.starts_with("qRcmd,")) {
    std::vector<uint8_t> text;
    if (!from_hex(p.substr(6), &text)) return "E01";
    const std::string out = host_.monitor(std::string(text.begin(), text.end()));
    // Console output travels as an 'O' packet in hex ahead of the final OK, which tells gdb the
    // command is finished.
    if (!out.empty()) send_packet("O" + to_hex(std::span(reinterpret_cast<const uint8_t*>(out.data()), out.size())));
    return "OK";
  }
  return {};  // not supported: gdb does without
}

// One packet: the reply ("" for none supported). RESUME is set for c, s and the ends.
std::string GdbServer::handle(const std::string& p, bool* resume, Resume* how) {
  if (p.empty()) return {};
  uint32_t addr = 0, len = 0;
  switch (p[0]) {
    case '?':
      return stop_reply();
    case 'g':
      return read_registers();
    case 'G': {
      std::string chunk;
      // Offsets advance by each register's width, 8 or 16 digits. A shorter packet sets only the
      // registers it covers; a value that fails gives E01 with the ones before it already written.
      for (unsigned n = 0, at = 0; n < kRegCount && at < p.size() - 1; n++) {
        const unsigned w = (n >= kD0 && n < kFpscr) ? 16 : 8;
        if (!write_register(n, p.substr(1 + at, w))) return "E01";
        at += w;
      }
      return "OK";
    }
    case 'p': {
      std::string hex;
      return parse_u32(p.substr(1), &addr) && read_register(addr, &hex) ? hex : "E01";
    }
    case 'P': {
      const size_t eq = p.find('=');
      return eq != std::string::npos && parse_u32(p.substr(1, eq - 1), &addr) && write_register(addr, p.substr(eq + 1))
                 ? "OK"
                 : "E01";
    }
    case 'm':
      return parse_range(p.substr(1), &addr, &len) ? read_memory(addr, len) : "E01";
    case 'M': {
      std::string data;
      std::vector<uint8_t> bytes;
      if (!parse_range(p.substr(1), &addr, &len, ':', &data) || !from_hex(data, &bytes) || bytes.size() != len)
        return "E01";
      return write_memory(addr, bytes) ? "OK" : "E14";
    }
    case 'Z':
    case 'z':
      return set_point(p, p[0] == 'Z');
    case 'c':
    case 's':
      // An optional address says where to go on, as in "c8000100"; without one the PC stays. There
      // is no direct reply: gdb gets the next stop reply from halted() or the exit status from
      // exited().
      if (p.size() > 1 && parse_u32(p.substr(1), &addr) && core_) core_->set_reg(UC_ARM_REG_PC, addr & ~1u);
      *resume = true;
      *how = p[0] == 'c' ? Resume::Continue : Resume::Step;
      return {};
    case 'D':
      // Answered here because halted() sends no reply once RESUME is set, and closes the
      // connection right after.
      send_packet("OK");
      *resume = true;
      *how = Resume::Detach;
      return {};
    case 'k':
      *resume = true;
      *how = Resume::Kill;
      return {};
    case 'H':
    // 'H' selects a thread and 'T' asks whether one is alive; with a single thread both are simply
    // confirmed.
    case 'T':
      return "OK";
    case 'q':
    case 'Q':
      return query(p);
    case 'v':
      if (p.starts_with("vKill")) {
        send_packet("OK");
        *resume = true;
        *how = Resume::Kill;
        return {};
      }
      if (p.starts_with("vFlashErase:")) {
        return parse_range(p.substr(12), &addr, &len) && host_.flash_erase(addr, len) ? "OK" : "E01";
      }
      if (p.starts_with("vFlashWrite:")) {
        const size_t colon = p.find(':', 12);
        if (colon == std::string::npos || !parse_u32(p.substr(12, colon - 12), &addr)) return "E01";
        std::vector<uint8_t> bytes;
        // The data is raw bytes in which '}' escapes the next one, XORed with 0x20: '}' 0x03
        // stands for '#' (0x23). That keeps '#' free as the end mark read_packet() searches for.
        for (size_t i = colon + 1; i < p.size(); i++)
          bytes.push_back(p[i] == '}' && i + 1 < p.size() ? static_cast<uint8_t>(p[++i] ^ 0x20) : static_cast<uint8_t>(p[i]));
        return write_memory(addr, bytes) ? "OK" : "E01";
      }
      // Nothing is left to do, as each vFlashWrite was passed on when it came.
      if (p == "vFlashDone") return "OK";
      if (p == "vCont?") return "vCont;c;C;s;S";
      if (p.starts_with("vCont;")) {  // one thread: a step anywhere in the actions is a step
        *resume = true;
        *how = p.find(";s") != std::string::npos || p.find(";S") != std::string::npos ? Resume::Step : Resume::Continue;
        return {};
      }
      return {};
    default:
      return {};
  }
}

// Serves the debugger from one stop of the core to the next resume. The socket is taken back from
// the watcher first and handed over again last; in between, read_packet() is its only reader.
GdbServer::Resume GdbServer::halted() {
  stop_watching();
  // With no debugger connected the core just goes on.
  if (fd_ < 0) return Resume::Continue;
  // A stop reply answers an earlier resume. At the first halt gdb has resumed nothing and asks
  // with '?' itself, so an unasked reply would be taken for the answer to another packet.
  if (greeted_) send_packet(stop_reply());
  Resume how = Resume::Continue;
  std::string packet;
  for (bool resume = false; !resume;) {
    if (!read_packet(&packet)) {  // the debugger went away: the core runs on alone
      drop_points();
      disconnect();
      return Resume::Detach;
    }
    if (packet == "?") greeted_ = true;
    const std::string reply = handle(packet, &resume, &how);
    // An empty reply is sent too: it tells gdb that the packet is not supported.
    if (!resume && !(packet == "QStartNoAckMode")) send_packet(reply);
  }
  greeted_ = true;
  // Points go before the connection, and the watcher is not started again, since there is nothing
  // left to watch.
  if (how == Resume::Detach || how == Resume::Kill) {
    drop_points();
    disconnect();
    return how;
  }
  // The core is set to run or step before the watcher gets the socket, so a Ctrl-C cannot request
  // a halt ahead of this resume.
  if (core_) core_->resume(how == Resume::Step);
  start_watching();
  return how;
}

// Reports the end of the program in place of a stop reply: status 0 is "W00", and only the low 8
// bits are sent. The session closes with it.
void GdbServer::exited(int status) {
  stop_watching();
  if (fd_ < 0) return;
  send_packet("W" + le_hex(static_cast<uint32_t>(status & 0xFF), 1));
  disconnect();
}

}  // namespace sim::chip
