// serwick-flash against a virtual chip whose answers are cut short or whose line goes away:
// the failure is reported, after the answer's deadline at most, and without spinning.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <thread>

#include "child_process.h"

namespace {

using flasher_test::RunResult;
using flasher_test::ScratchDir;
using flasher_test::VirtualChip;

class CliFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new ScratchDir;
    flasher_test::write_test_key(*keys_ / "k.pem");
  }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }
  std::unique_ptr<VirtualChip> chip(const std::vector<std::string>& extra) {
    auto c = std::make_unique<VirtualChip>(BOOTSIM_PATH, dir_, "chip", extra);
    EXPECT_FALSE(c->pty.empty()) << c->process.output();
    return c;
  }
  std::string image(size_t n) {
    flasher_test::write_bytes(dir_ / "image.bin", flasher_test::random_bytes(n, 7));
    return (dir_ / "image.bin").string();
  }
  RunResult download(const VirtualChip& c, const std::string& file) {
    return flasher_test::run({FLASHER_PATH, "--json", "--port", c.pty, "--key", (*keys_ / "k.pem").string(),
                              "download", file});
  }

  static inline ScratchDir* keys_ = nullptr;
  ScratchDir dir_;
};

double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST_F(CliFaults, CutAnswersFailTheStepTheyBelongTo) {
  struct fault_case {
    const char* fault;
    const char* step;
  };
  // The third program answer loses its LEN; the digest arrives without its last 12 bytes.
  for (const auto& c : {fault_case{"withhold:c45#3:3", "download"}, fault_case{"withhold:c83:24", "verify"}}) {
    SCOPED_TRACE(c.fault);
    auto v = chip({"--fault", c.fault});
    const RunResult r = download(*v, image(2048));
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    const auto result = nlohmann::json::parse(r.out);
    EXPECT_EQ(result["step"], c.step);
    EXPECT_EQ(result["status"].get<uint32_t>(), 1460u);
  }
}

TEST_F(CliFaults, ChipThatVanishesEndsTheRunAtOnce) {
  // A 64 KiB image at the line's pace takes seconds; the chip goes away in the middle of it.
  auto v = chip({"--line-rate"});
  const std::string file = image(64 * 1024);
  const double cpu_before = children_cpu_seconds();
  RunResult r;
  std::thread run([&] { r = download(*v, file); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  v.reset();  // bootsim ends: the pseudo-terminal hangs up
  run.join();
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const auto result = nlohmann::json::parse(r.out);
  EXPECT_EQ(result["status"].get<uint32_t>(), 1117u) << r.out;
  // A run that spun on the hung-up line until a deadline would have burnt seconds of CPU.
  EXPECT_LT(children_cpu_seconds() - cpu_before, 1.0);
}

}  // namespace
