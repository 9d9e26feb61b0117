// serwick-flash: the production command line on the serwick library.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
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

// Exit status 1 reports a failed job or an output file that could not be written; 2 means that
// main gave up before starting a job.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr size_t kBlock64Bytes = 256;

// An empty file counts as read and leaves the vector empty, so a caller that needs content has to
// check the size itself.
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

// The library's key holder prints to standard output; results own standard output here, so
// everything else that writes there is sent to standard error.
FILE* take_stdout() {
  // Text still buffered for standard output must leave before descriptor 1 is redirected, or it
  // would end up on standard error.
  std::fflush(stdout);
  int results = dup(STDOUT_FILENO);
  if (results < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return stdout;
  FILE* f = fdopen(results, "w");
  return f ? f : stdout;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace flasher;
  Options o;
  std::string error;
  if (!parse_options(std::vector<std::string>(argv + 1, argv + argc), &o, &error)) {
    std::fprintf(stderr, "serwick-flash: %s\n\n%s", error.c_str(), usage_text());
    return kExitUsage;
  }
  if (o.help) {
    std::fputs(usage_text(), stdout);
    return 0;
  }

  // The inputs hold bare pointers to objects owned by main, so these must stay in place until the
  // last job has returned.
  JobInputs in;
  in.options = &o;
  auto key = std::make_unique<RsaKey>();
  auto new_key = std::make_unique<RsaKey>();
  if (!o.key_path.empty()) {
    if (!load_rsa_key(o.key_path, key.get(), &error)) return fail(error);
    in.key = key.get();
  }
  if (!o.new_key_path.empty()) {
    if (!load_rsa_key(o.new_key_path, new_key.get(), &error)) return fail(error);
    in.new_key = new_key.get();
  }
  std::vector<uint8_t> data;
  switch (o.operation) {
    case Operation::download:
    case Operation::verify:
    case Operation::write:
      if (!read_file(o.operand, &data)) return fail("cannot read " + o.operand);
      if (data.empty()) return fail(o.operand + " is empty");
      in.data = &data;
      break;
    case Operation::read:
      // The buffer gets its full length before the jobs start; after success the same buffer is
      // written to the operand file.
      data.assign(*o.length, 0);
      in.data = &data;
      break;
    default:
      break;
  }
  std::vector<uint8_t> block_64;
  if (!o.block_64_path.empty()) {
    // Only a pointer is handed on, without a length, so the size has to be checked here.
    if (!read_file(o.block_64_path, &block_64) || block_64.size() != kBlock64Bytes)
      return fail(o.block_64_path + " must hold exactly 256 bytes");
    in.block_64 = block_64.data();
  }

  const UART_FUN_LIST* table = nullptr;
  if (UART_GetFunList(&table) != 0 || !table) return fail("the library handed out no operation table");

  // Redirect only now, so that the help text above still reaches the real standard output, but
  // before the jobs start.
  FILE* results_out = take_stdout();
  ProgressView view(stderr, isatty(STDERR_FILENO) != 0, o.ports);
  // One slot per port, allocated up front: each thread writes only its own element, so the vector
  // never moves and needs no lock.
  std::vector<JobResult> results(o.ports.size());
  if (o.ports.size() == 1) {
    results[0] = run_job(*table, in, 0, view);
  } else {
    // One thread and one handle per port; the library serves different handles in parallel.
    std::vector<std::thread> workers;
    // The index is captured by value because the loop goes on changing it while the threads run.
    for (size_t i = 0; i < o.ports.size(); ++i)
      workers.emplace_back([&, i] { results[i] = run_job(*table, in, i, view); });
    for (auto& w : workers) w.join();
  }
  view.finish();
  // The jobs borrow the keys, so they are released only after the joins.
  key.reset();
  new_key.reset();

  bool ok = true;
  for (const auto& r : results) ok = ok && r.status == 0;
  // The read data is saved only when every port succeeded. A failed save changes the exit status
  // but not the job results printed below.
  if (ok && o.operation == Operation::read && !write_file(o.operand, data)) {
    std::fprintf(stderr, "serwick-flash: cannot write %s\n", o.operand.c_str());
    ok = false;
  }
  print_results(results_out, o, results);
  if (ok && o.operation == Operation::setbaud)
    std::fprintf(stderr, "the chip now talks at %u bit/s: reopen with --baud %u\n", o.speed, o.speed);
  return ok ? 0 : kExitFailed;
}
