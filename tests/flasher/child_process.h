// Real processes for the end-to-end tests and the benchmark: a virtual chip that keeps running
// next to the test, and one-shot runs of a program with its output captured.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace flasher_test {

// A scratch folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::filesystem::path path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A program started in the background with standard output and error going to files; ended
// with SIGTERM (then SIGKILL) when the object goes.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::filesystem::path& log_stem);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  bool running() const { return pid_ > 0; }
  // The first complete line the program printed, empty when none came within `limit`.
  std::string first_line(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  std::string output() const;  // standard output and error so far, for failure messages

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_, err_;
};

struct RunResult {
  int exit_code = -1;  // -1 when the program did not end normally
  std::string out;
  std::string err;
};

// Starts a program with an empty standard input and its standard output and error in files
// (ERR empty: standard error goes with standard output, in the order written).
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& out, const std::filesystem::path& err);
std::string slurp(const std::filesystem::path& path);

// Runs a program to its end with an empty standard input.
RunResult run(const std::vector<std::string>& argv);

// A bootsim on a pseudo-terminal keeping its flash in a file of the scratch folder.
struct VirtualChip {
  VirtualChip(const std::string& bootsim, const ScratchDir& dir, const std::string& name,
              const std::vector<std::string>& extra = {});
  std::filesystem::path flash_file;
  Background process;
  std::string pty;  // the pseudo-terminal the chip listens on
};

// Writes a fresh PEM RSA-2048 private key (test material only).
void write_test_key(const std::filesystem::path& path);

std::vector<uint8_t> random_bytes(size_t n, unsigned seed);
std::vector<uint8_t> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& data);

}  // namespace flasher_test
