// What the user sees while jobs run: the library's messages and progress, per port.
// On a terminal one bar line is redrawn in place; otherwise plain lines are written, one per
// message and one per tenth of a phase, so logs stay short. Safe to call from every job thread.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace flasher {

class ProgressView {
 public:
  ProgressView(FILE* out, bool terminal, std::vector<std::string> ports);

  void step(size_t port, const char* name);       // a new step starts: open, auth, download, ...
  void message(size_t port, const char* gbk_text);  // a phase text of the library (GBK)
  void progress(size_t port, int percent);
  void finish();  // ends the bar line before results are printed

 private:
  struct PortState {
    std::string name;
    std::string label;  // current phase, UTF-8
    int percent = -1;   // -1: no progress in this phase yet
  };
  void redraw();  // terminal only; caller holds mutex_

  FILE* out_;
  bool terminal_;
  bool drawn_ = false;
  std::mutex mutex_;
  std::vector<PortState> ports_;
};

// The library's texts are GBK; this converts them for a UTF-8 terminal or log. Text that does
// not convert is passed on unchanged.
std::string gbk_to_utf8(const char* text);

}  // namespace flasher
