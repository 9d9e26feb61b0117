/*
 * Runs a server program and gdb as child processes whose output goes to files and is read back
 * from there. Served's constructor starts the program and polls its standard error for a port,
 * which the caller passes to run_gdb; that call blocks until gdb ends, and Served::wait then
 * collects the program's status. Both waits go through one helper with a deadline, so a hung child
 * gives -1 rather than blocking the test run.
 */
#include "gdb_batch.h"

#include "child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <thread>

namespace gdb_test {
namespace {

using flasher_test::slurp;
using flasher_test::spawn;

int wait_for(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      // SIGKILL only ends the child; this blocking call reaps it, so no zombie is left behind.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string gdb_path() {
  for (const char* p : {"/usr/bin/gdb-multiarch", "/usr/local/bin/gdb-multiarch"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

Served::Served(const std::vector<std::string>& argv, const std::filesystem::path& dir, bool plain)
    : out_(dir / "served.out"), err_(dir / "served.err") {
  pid_ = spawn(argv, out_, err_);
  const std::regex port_line(R"(127\.0\.0\.1:(\d+))");
  // When the line never appears, port_ stays 0 after 2000 tries 10 ms apart, and the tests assert
  // on that.
  for (int i = 0; i < 2000 && port_ == 0 && !plain; i++) {
    std::smatch m;
    const std::string text = slurp(err_);
    if (std::regex_search(text, m, port_line)) port_ = std::stoi(m[1]);
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Served::~Served() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int Served::wait() {
  const int code = wait_for(pid_, std::chrono::seconds(120));
  // The process number may be reused once the child is reaped; -1 stops the destructor from
  // killing a stranger.
  pid_ = -1;
  return code;
}

std::string Served::out() const { return slurp(out_); }
std::string Served::err() const { return slurp(err_); }

GdbRun run_gdb(const std::string& elf, int port, const std::string& commands, const std::filesystem::path& dir) {
  const auto script = dir / "commands.gdb", log = dir / "gdb.log";
  std::ofstream(script) << "set pagination off\nset confirm off\ntarget remote 127.0.0.1:" << port << "\n" << commands;
  const pid_t pid = spawn({gdb_path(), "-q", "-nx", "-batch", "-x", script.string(), elf}, log, {});
  GdbRun r;
  r.exit_code = wait_for(pid, std::chrono::seconds(120));
  r.output = slurp(log);
  return r;
}

}  // namespace gdb_test
