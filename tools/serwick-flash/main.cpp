// serwick-flash: the production command line on the serwick library.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flash_job.h"
#include "flash_options.h"
#include "progress_view.h"
#include "result_report.h"
#include "rsa_key_file.h"
#include "serwick.h"

namespace {

using namespace flasher;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr size_t kBlock64Bytes = 256;

// The step names a result may carry (JobResult::step points at static text).
const std::map<std::string, const char*> kStepNames = {
    {"open", "open"},       {"auth", "auth"},   {"info", "info"},       {"download", "download"},
    {"verify", "verify"},   {"read", "read"},   {"write", "write"},     {"exec", "exec"},
    {"disboot", "disboot"}, {"setbaud", "setbaud"}, {"header", "header"}, {"key-download", "key-download"},
};

bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

int fail(const std::string& text) {
  std::fprintf(stderr, "serwick-flash: %s\n", text.c_str());
  return kExitUsage;
}

// The library's key holder prints to standard output (its modulus, trace lines); results own
// standard output here, so that chatter goes to standard error with --verbose, else nowhere.
FILE* take_stdout(bool verbose) {
  std::fflush(stdout);
  int results = dup(STDOUT_FILENO);
  const int sink = verbose ? STDERR_FILENO : open("/dev/null", O_WRONLY);
  if (results < 0 || sink < 0 || dup2(sink, STDOUT_FILENO) < 0) return stdout;
  if (!verbose) close(sink);
  FILE* f = fdopen(results, "w");
  return f ? f : stdout;
}

// Runs every port's job on its own thread. With --timeout a job whose chip shows no sign of life
// (a step, a phase, progress) for that long is given up as timed out; its thread stays blocked
// in the library, so the caller must end the process without waiting for it (*abandoned).
std::vector<flasher::JobResult> run_jobs(const UART_FUN_LIST& table, const flasher::JobInputs& in,
                                         flasher::ProgressView& view, bool* abandoned) {
  using namespace flasher;
  const Options& o = *in.options;
  const size_t n = o.ports.size();
  struct Slot {
    std::atomic<bool> done{false};
    JobResult result;
  };
  auto slots = std::make_shared<std::vector<Slot>>(n);
  std::vector<std::thread> workers;
  for (size_t i = 0; i < n; ++i)
    workers.emplace_back([slots, &table, &in, &view, i] {
      (*slots)[i].result = run_job(table, in, i, view);
      (*slots)[i].done = true;
    });
  std::vector<JobResult> results(n);
  std::vector<bool> settled(n, false);
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::duration<double>(o.timeout.value_or(0));
  for (size_t left = n; left > 0;) {
    for (size_t i = 0; i < n; ++i) {
      if (settled[i]) continue;
      if ((*slots)[i].done) {
        workers[i].join();
        results[i] = (*slots)[i].result;
      } else if (o.timeout && std::chrono::steady_clock::now() - view.last_activity(i) > limit) {
        workers[i].detach();
        *abandoned = true;
        JobResult& r = results[i];
        r.port = o.ports[i];
        const auto step = kStepNames.find(view.current_step(i));
        r.step = step != kStepNames.end() ? step->second : "open";
        r.status = 1460;  // the system's timeout code, as the library reports a silent chip
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        StatusContext c = context(o, in, r.step);
        c.timeout_s = *o.timeout;  // given up here, not by the library's own deadline
        r.meaning = status_meaning(r.status, c);
      } else {
        continue;
      }
      settled[i] = true;
      --left;
    }
    if (left) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return results;
}

// What a run needs before any port is opened: the keys, the data and the library's table. The
// job inputs point into it.
struct Prepared {
  JobInputs in;
  std::unique_ptr<RsaKey> key = std::make_unique<RsaKey>();
  std::unique_ptr<RsaKey> new_key = std::make_unique<RsaKey>();
  std::vector<uint8_t> data, block_64;
  const UART_FUN_LIST* table = nullptr;
};

// Loads the keys and files the command names; nullopt: go on, else the exit status.
std::optional<int> set_up(const Options& o, Prepared& p) {
  std::string error;
  p.in.options = &o;
  if (!o.key_path.empty()) {
    if (!load_rsa_key(o.key_path, p.key.get(), &error)) return fail(error);
    p.in.key = p.key.get();
  }
  if (!o.new_key_path.empty()) {
    if (!load_rsa_key(o.new_key_path, p.new_key.get(), &error)) return fail(error);
    p.in.new_key = p.new_key.get();
  }
  switch (o.operation) {
    case Operation::download:
    case Operation::verify:
    case Operation::write:
      if (!read_file(o.operand, &p.data)) return fail("cannot read " + o.operand);
      if (p.data.empty()) return fail(o.operand + " is empty");
      p.in.data = &p.data;
      break;
    case Operation::read:
      p.data.assign(*o.length, 0);
      p.in.data = &p.data;
      break;
    default:
      break;
  }
  if (p.in.data) {
    if (auto refusal = protected_area_overlap(o, static_cast<uint32_t>(p.in.data->size()))) return fail(*refusal);
  }
  if (!o.block_64_path.empty()) {
    if (!read_file(o.block_64_path, &p.block_64) || p.block_64.size() != kBlock64Bytes)
      return fail(o.block_64_path + " must hold exactly 256 bytes");
    p.in.block_64 = p.block_64.data();
  }
  if (UART_GetFunList(&p.table) != 0 || !p.table) return fail("the library handed out no operation table");
  return std::nullopt;
}

// Runs the command on every port and prints the results; the exit status.
int run(const Options& o, Prepared& p) {
  FILE* results_out = take_stdout(o.verbose);
  ProgressView view(stderr, isatty(STDERR_FILENO) != 0, o.ports, o.verbose, o.quiet);
  bool abandoned = false;
  std::vector<JobResult> results = run_jobs(*p.table, p.in, view, &abandoned);
  view.finish();
  if (abandoned) {
    // A job still sits in the library on its silent port, using the keys and the data: report
    // and end the process without tearing down what that thread holds.
    print_results(results_out, o, results);
    std::fflush(results_out);
    std::fflush(stderr);
    std::_Exit(kExitFailed);
  }
  p.key.reset();
  p.new_key.reset();

  bool ok = true;
  for (const auto& r : results) ok = ok && r.status == 0;
  if (ok && o.operation == Operation::read && !write_file(o.operand, p.data)) {
    std::fprintf(stderr, "serwick-flash: cannot write %s\n", o.operand.c_str());
    ok = false;
  }
  print_results(results_out, o, results);
  if (ok && o.operation == Operation::setbaud)
    std::fprintf(stderr, "the chip now talks at %u bit/s: reopen with --baud %u\n", o.speed, o.speed);
  return ok ? 0 : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string error;
  if (!parse_options(std::vector<std::string>(argv + 1, argv + argc), &o, &error)) {
    std::fprintf(stderr, "serwick-flash: %s\n%s\n", error.c_str(), usage_line().c_str());
    return kExitUsage;
  }
  if (!o.help_text.empty()) {
    std::fputs(o.help_text.c_str(), stdout);
    return 0;
  }
  Prepared p;
  if (auto status = set_up(o, p)) return *status;
  return run(o, p);
}
