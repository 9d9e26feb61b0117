// The progress line of a long transfer on a terminal: bytes so far of the total, the rate and
// the time left, redrawn in place at most a few times a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

namespace fpctl {

// "flash dump: 12288 of 65536 bytes (18 %), 3.0 KiB/s, 17 s left". The rate and the time left
// show once a second of data has come.
std::string progress_text(const std::string& what, size_t done, size_t total, double seconds);

class TransferProgress {
 public:
  TransferProgress(std::ostream& out, std::string what, size_t total);
  void update(size_t done);
  void finish();  // ends the line, when one was drawn

 private:
  std::ostream& out_;
  std::string what_;
  size_t total_;
  std::chrono::steady_clock::time_point start_, drawn_at_;
  bool drawn_ = false;
};

}  // namespace fpctl
