#include "gdb_batch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace gdb_test {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// ERR empty: standard error goes with standard output, in the order written.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& out, const std::filesystem::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err.empty())
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

int wait_for(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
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
