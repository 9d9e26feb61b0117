/*
 * Starts real programs for the tests, collects what they print, and makes the keys and byte files
 * those tests feed them. `spawn` is the base: `run` starts a program through it, waits for its end
 * and reads both output files back, while `Background` keeps the process and stops it in its
 * destructor. Output travels through files rather than pipes, so it can be read again and again
 * while the program still runs; `first_line` relies on that to learn a virtual chip's terminal
 * name.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace flasher_test {

// A file that cannot be opened reads as an empty string, with no error raised.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& out, const std::filesystem::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Actions run in the order added, so standard output is already the file when it is duplicated.
  // Sharing one open file keeps a single write position; opening the path twice would let the
  // streams overwrite each other.
  if (err.empty())
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  // The pointers lead into the strings of `argv`, and the list must end in null. `argv[0]` has to
  // be a path, since `posix_spawn` does not search PATH.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

namespace {

int wait_exit(pid_t pid) {
  int status = 0;
  // A signal caught while waiting only restarts the wait.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "flasher-test-XXXXXX").string();
  // `mkdtemp` replaces the X's in place, so `path_` may only be taken afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Background::Background(const std::vector<std::string>& argv, const std::filesystem::path& log_stem)
    : out_(log_stem.string() + ".out"), err_(log_stem.string() + ".err") {
  pid_ = spawn(argv, out_, err_);
}

Background::~Background() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // 200 polls of 10 ms give the program about two seconds to end by itself; a successful `waitpid`
  // also reaps it.
  for (int i = 0; i < 200; ++i) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::string Background::first_line(std::chrono::milliseconds limit) const {
  auto end = std::chrono::steady_clock::now() + limit;
  // The file is read at least once, even with a zero limit, and text without a newline yet does
  // not count.
  do {
    std::string text = slurp(out_);
    size_t nl = text.find('\n');
    if (nl != std::string::npos) return text.substr(0, nl);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  return {};
}

std::string Background::output() const { return slurp(out_) + slurp(err_); }

RunResult run(const std::vector<std::string>& argv) {
  char pattern[] = "/tmp/flasher-run-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  std::filesystem::path dir = pattern;
  RunResult r;
  r.exit_code = wait_exit(spawn(argv, dir / "out", dir / "err"));
  r.out = slurp(dir / "out");
  r.err = slurp(dir / "err");
  std::filesystem::remove_all(dir);
  return r;
}

VirtualChip::VirtualChip(const std::string& bootsim, const ScratchDir& dir, const std::string& name,
                         const std::vector<std::string>& extra)
    : flash_file(dir / (name + ".flash")),
      process(
          [&] {
            // `flash_file`, `process` and `pty` are initialised in the order the struct declares
            // them, and each uses the one before; reordering the members would break this.
            std::vector<std::string> argv{bootsim, "--pty", "--flash", flash_file.string()};
            argv.insert(argv.end(), extra.begin(), extra.end());
            return argv;
          }(),
          dir / name),
      pty(process.first_line()) {}

void write_test_key(const std::filesystem::path& path) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (!key) throw std::runtime_error("RSA key generation failed");
  FILE* f = std::fopen(path.c_str(), "w");
  bool ok = f && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (f) std::fclose(f);
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
  // The same seed gives the same bytes on every run.
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
  std::string s = slurp(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

}  // namespace flasher_test
