// What the user sees while jobs run: each step's English name and its progress, per port. On a
// terminal each port has a line of its own, redrawn in place; otherwise plain lines are written,
// one per phase and one per tenth of it, so logs stay short. Quiet shows nothing. The library's own phase texts (GBK) are shown
// only when verbose. Safe to call from every job thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace flasher {

class ProgressView {
 public:
  ProgressView(FILE* out, bool terminal, std::vector<std::string> ports, bool verbose = false, bool quiet = false);

  void step(size_t port, const char* name);         // a new step starts: open, auth, download, ...
  void step_done(size_t port);                      // the step succeeded: its phase reaches 100 %
  void message(size_t port, const char* gbk_text);  // a phase text of the library (GBK)
  void progress(size_t port, int percent);
  void finish();  // ends the bar line before results are printed

  // For a watchdog: when the port's job last showed a sign of life, and in which step.
  std::chrono::steady_clock::time_point last_activity(size_t port);
  std::string current_step(size_t port);

 private:
  struct PortState {
    std::string name;
    std::string step;   // the step's own name (open, download, ...)
    std::string label;  // the phase shown, English
    int percent = -1;   // -1: no progress in this phase yet
    std::chrono::steady_clock::time_point active;
  };
  void phase(PortState& p, std::string label);  // caller holds mutex_
  void show_progress(PortState& p, int percent);
  void redraw();  // terminal only; caller holds mutex_
  std::string port_line(const PortState& p) const;

  FILE* out_;
  bool terminal_;
  bool verbose_;
  bool quiet_;
  bool drawn_ = false;  // the block of port lines is on the screen, the cursor on its last line
  std::mutex mutex_;
  std::vector<PortState> ports_;
};

// The English name shown for a step of the command (open, auth, download, verify, ...).
const char* step_label(const char* step);

// The library's texts are GBK; this converts them for a UTF-8 terminal or log. Text that does
// not convert is passed on unchanged.
std::string gbk_to_utf8(const char* text);

}  // namespace flasher
