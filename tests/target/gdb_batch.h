// gdb-multiarch in batch mode against a program serving the GDB remote protocol: the program
// started in the background with its port read from its standard error, gdb run to its end
// over a command file, and the program's own exit status.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace gdb_test {

// gdb-multiarch's path, empty when it is not installed (tests skip then).
std::string gdb_path();

class Served {
 public:
  // Starts ARGV with standard output and error in files under DIR; unless PLAIN (a run without
  // the server) waits up to 20 s for the line "... 127.0.0.1:PORT" on its standard error.
  Served(const std::vector<std::string>& argv, const std::filesystem::path& dir, bool plain = false);
  ~Served();
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  int port() const { return port_; }
  // The program's exit status once it ends (-1 when killed, or still running after 120 s).
  int wait();
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::filesystem::path out_, err_;
};

struct GdbRun {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

// Runs gdb-multiarch -batch on ELF, connected to 127.0.0.1:PORT, with COMMANDS after the connection.
GdbRun run_gdb(const std::string& elf, int port, const std::string& commands, const std::filesystem::path& dir);

}  // namespace gdb_test
