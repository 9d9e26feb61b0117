// One chip's run through the library's table: open, authenticate when a key is given, the
// command's operations in the download tool's order, close.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flash_options.h"
#include "progress_view.h"
#include "rsa_key_file.h"
#include "serwick.h"
#include "status_names.h"

namespace flasher {

// Inputs shared by every port's job; read only while jobs run, except `data` for read, which
// has exactly one job.
struct JobInputs {
  const Options* options = nullptr;
  const RsaKey* key = nullptr;      // null: no authentication
  const RsaKey* new_key = nullptr;  // key-download
  std::vector<uint8_t>* data = nullptr;  // image or file; read: destination of --length bytes
  const uint8_t* block_64 = nullptr;     // header: 256 bytes or null
};

struct JobResult {
  std::string port;
  const char* step = "open";  // the last step started: where a failure happened
  uint32_t status = 0;
  double seconds = 0;
  std::string chip_info;  // info: the 36 bytes in hexadecimal
  std::string meaning;    // a failure's cause in words
};

// What a status of this run means, with the run's inputs (for status_meaning).
StatusContext context(const Options& o, const JobInputs& in, const char* step);

JobResult run_job(const UART_FUN_LIST& table, const JobInputs& in, size_t port_index, ProgressView& view);

}  // namespace flasher
