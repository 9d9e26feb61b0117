// A GDB remote serial protocol server for the emulated Cortex-M4F, on 127.0.0.1 only: the
// target description (M-profile core, FPU, system registers) and the chip's memory map (so gdb
// uses hardware breakpoints in flash), registers, memory, breakpoints, watchpoints, step,
// continue, Ctrl-C, detach, kill, monitor commands and the target's exit. One debugger at a time.
//
// The program around the core calls halted() whenever the core stopped for the debugger and
// acts on what it returns; while the core runs, a watcher thread takes gdb's Ctrl-C.
#pragma once
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "chip_core.h"

namespace sim::chip {

// What the server asks of the program around the core.
class GdbHost {
 public:
  virtual ~GdbHost() = default;
  // Flash changes go through the program's flash model (the ROM routines' arithmetic).
  virtual bool flash_erase(uint32_t addr, uint32_t len) = 0;
  virtual bool flash_program(uint32_t addr, std::span<const uint8_t> bytes) = 0;
  // A monitor command: what it prints.
  virtual std::string monitor(const std::string& command) = 0;
};

class GdbServer {
 public:
  enum class Resume { Continue, Step, Detach, Kill };

  explicit GdbServer(GdbHost& host) : host_(host) {}
  ~GdbServer();
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  // Listens on 127.0.0.1:PORT (0: a free port); port() is the one taken.
  bool listen(uint16_t port, std::string* error);
  uint16_t port() const { return port_; }
  // Waits for the debugger to connect.
  bool accept(std::string* error);
  bool connected() const { return fd_ >= 0; }

  // The core the debugger works on (null: none runs now). Breakpoints and watchpoints set
  // earlier go into each new core.
  void set_core(ChipCore* core);
  ChipCore* core() const { return core_; }
  // The core stopped (core.debug_stop() says why): tells gdb, serves it until it resumes the
  // core, and sets the core up for that. Without a debugger (never connected, gone) Continue.
  Resume halted();
  // The program ends with STATUS: gdb sees the target exit.
  void exited(int status);

 private:
  struct Point {
    char type;  // '0'/'1' breakpoint, '2' write, '3' read, '4' access watchpoint
    uint32_t addr, len;
  };
  bool read_packet(std::string* packet);
  void send_packet(const std::string& data);
  std::string stop_reply() const;
  std::string handle(const std::string& packet, bool* resume, Resume* how);
  std::string query(const std::string& packet);
  std::string read_registers();
  bool read_register(unsigned n, std::string* hex);
  bool write_register(unsigned n, const std::string& hex);
  std::string read_memory(uint32_t addr, uint32_t len);
  bool write_memory(uint32_t addr, std::span<const uint8_t> bytes);
  std::string set_point(const std::string& packet, bool insert);
  bool apply(const Point& p, bool insert);
  void drop_points();
  void start_watching();
  void stop_watching();
  void watch_loop();
  void disconnect();

  GdbHost& host_;
  int listen_fd_ = -1, fd_ = -1;
  uint16_t port_ = 0;
  bool no_ack_ = false;
  std::string pending_;  // bytes read ahead of the packet being parsed

  std::mutex core_m_;  // guards core_ against the watcher's Ctrl-C
  ChipCore* core_ = nullptr;
  std::vector<Point> points_;
  bool greeted_ = false;  // gdb asked for the first stop itself ('?')

  std::thread watcher_;
  std::mutex io_m_;     // the socket belongs to the watcher only while the core runs
  bool running_ = false;
  bool quit_ = false;
};

}  // namespace sim::chip
