// The byte line to the lock: a serial device set up raw at a given rate, or any pair of file
// descriptors (pipes in tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace fpctl {

class Line {
 public:
  virtual ~Line() = default;
  virtual bool write(std::span<const uint8_t> bytes) = 0;
  // Up to `max` bytes into `buf`: the count, 0 when nothing came within `timeout_ms`, or -1
  // when the line is gone (error or hang-up).
  virtual long read(uint8_t* buf, size_t max, int timeout_ms) = 0;
};

class FdLine : public Line {
 public:
  FdLine(int read_fd, int write_fd, bool owned);
  ~FdLine() override;
  FdLine(const FdLine&) = delete;
  FdLine& operator=(const FdLine&) = delete;
  bool write(std::span<const uint8_t> bytes) override;
  long read(uint8_t* buf, size_t max, int timeout_ms) override;

 private:
  int read_fd_, write_fd_;
  bool owned_;
};

// Opens a serial device (or pseudo-terminal) raw, 8N1, at `baud` bit/s; null with a message in
// `error` when it cannot.
// True for the line speeds open_serial can set.
bool supported_baud(unsigned baud);

std::unique_ptr<Line> open_serial(const std::string& path, unsigned baud, std::string* error);

}  // namespace fpctl
