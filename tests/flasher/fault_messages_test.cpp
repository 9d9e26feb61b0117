// serwick-flash names the cause of every failure: the chip's status byte by its meaning, the
// faults bootsim puts on its answers, a silent chip within --timeout, and the refusal to write
// over the matching library's area without --force.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "child_process.h"

namespace {

using flasher_test::RunResult;
using flasher_test::ScratchDir;
using flasher_test::VirtualChip;

// The two RSA keys are made once for the suite and shared by its tests, while `dir_` is new for
// each test, so chip files and images do not leak from one test into another.
class FaultMessages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new ScratchDir;
    flasher_test::write_test_key(*keys_ / "a.pem");
    flasher_test::write_test_key(*keys_ / "b.pem");
  }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }
  static std::string key(const char* name) { return (*keys_ / name).string(); }
  // Each call overwrites the same `image.bin`, and the fixed seed makes two images of equal size
  // identical.
  std::string image(size_t n) {
    flasher_test::write_bytes(dir_ / "image.bin", flasher_test::random_bytes(n, 11));
    return (dir_ / "image.bin").string();
  }
  // Takes the arguments by value, so putting the program path in front leaves the caller's list as
  // it was. It returns once the program has ended.
  static RunResult flash(std::vector<std::string> args) {
    args.insert(args.begin(), FLASHER_PATH);
    return flasher_test::run(args);
  }

  static inline ScratchDir* keys_ = nullptr;
  ScratchDir dir_;
};

TEST_F(FaultMessages, EachFaultEndsWithItsCause) {
  struct Case {
    const char* what;
    std::vector<std::string> chip;   // bootsim options
    std::vector<std::string> args;   // serwick-flash options before the command ("KEY" = a.pem)
    std::string command;
    const char* step;
    const char* cause;
  };
  // The expected address range follows from the image size used below: 2048 bytes are 0x800, so an
  // image at 0x0a000000 ends at 0x0a0007ff.
  const std::vector<Case> cases = {
      {"no --key", {}, {}, "download", "download", "it needs authentication first (give --key)"},
      {"wrong key", {}, {"--key", "WRONG"}, "download", "auth", "the key does not match the chip's key"},
      {"address outside the chip", {}, {"--key", "KEY", "--address", "0x0a000000"}, "download", "download",
       "0x0a000000-0x0a0007ff is outside its flash and RAM"},
      {"answer withheld", {"--fault", "withhold:c45#2"}, {"--key", "KEY", "--timeout", "0.5"}, "download", "download",
       "no answer from the chip within --timeout 0.5 s"},
      {"start byte corrupted", {"--fault", "corrupt:c83:0"}, {"--key", "KEY"}, "download", "verify",
       "did not start as a boot-loader answer"},
      {"answer cut short", {"--fault", "withhold:c83:24"}, {"--key", "KEY", "--timeout", "1"}, "download", "verify",
       "no answer from the chip"},
      {"no CP test", {"--not-cp-tested"}, {"--key", "KEY", "--disboot"}, "download", "disboot", "CP test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The chip lives for one pass of the loop. Its process is stopped before the next case starts
    // another under the same file names.
    VirtualChip chip(BOOTSIM_PATH, dir_, "chip", c.chip);
    ASSERT_FALSE(chip.pty.empty()) << chip.process.output();
    // The chip takes the first key it meets: a.pem, so b.pem is the wrong one.
    ASSERT_EQ(flash({"--port", chip.pty, "--key", key("a.pem"), "auth"}).exit_code, 0);
    // `--json` has to stay first: erasing the first element further down turns this into the same
    // command with text output.
    std::vector<std::string> args = {"--json", "--port", chip.pty};
    // The table cannot hold real key paths, because the key folder gets its name only at run time;
    // the placeholders are swapped here.
    for (const auto& a : c.args) args.push_back(a == "KEY" ? key("a.pem") : a == "WRONG" ? key("b.pem") : a);
    args.insert(args.end(), {c.command, image(2048)});
    const RunResult r = flash(args);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    const auto result = nlohmann::json::parse(r.out);
    EXPECT_EQ(result["step"], c.step) << r.out;
    EXPECT_NE(result["message"].get<std::string>().find(c.cause), std::string::npos) << r.out;
    // The text form carries the same cause after the status.
    args.erase(args.begin());
    // Four of the seven cases run again in text form; the three with a `--fault` rule do not. The
    // empty check must come first, because `front()` on an empty list is undefined.
    if (c.chip.empty() || c.chip.front() == "--not-cp-tested") {
      const RunResult text = flash(args);
      EXPECT_NE(text.out.find(std::string("): ") + result["message"].get<std::string>()), std::string::npos)
          << text.out;
    }
  }
}

TEST_F(FaultMessages, SilentChipIsGivenUpWithinTheTimeout) {
  // The fault rule holds back an answer, so the run can only end by a deadline.
  VirtualChip chip(BOOTSIM_PATH, dir_, "chip", {"--fault", "withhold:c45#1"});
  ASSERT_FALSE(chip.pty.empty()) << chip.process.output();
  const RunResult r = flash({"--json", "--port", chip.pty, "--key", key("a.pem"), "--timeout", "0.3", "download",
                             image(1024)});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const auto result = nlohmann::json::parse(r.out);
  EXPECT_EQ(result["status_name"], "ERROR_TIMEOUT");
  // The library alone would wait out its own deadline (two seconds and more); --timeout ends it first.
  EXPECT_GE(result["duration"].get<double>(), 0.3);
  // The bound sits just under the library's two seconds, so a run ended by the library's own
  // deadline fails here, while 1.6 s remain for slow machines.
  EXPECT_LT(result["duration"].get<double>(), 1.9);
}

TEST_F(FaultMessages, EngineAreaIsRefusedUnlessForced) {
  VirtualChip chip(BOOTSIM_PATH, dir_, "chip");
  ASSERT_FALSE(chip.pty.empty()) << chip.process.output();
  const auto before = flasher_test::read_bytes(chip.flash_file);
  struct Case {
    const char* address;
    size_t bytes;
    bool refused;
  };
  // The cases sit on both edges of the refused range, 0x08014000 up to but not including
  // 0x080a2000. 0x14000 bytes from 0x08000000 end exactly at its start and pass, and one byte more
  // is refused. 16 bytes at 0x080a1ff0 are the last inside, and 0x080a2000 is the first address
  // past it.
  for (const auto& c : {Case{"0x08000000", 0x14000, false}, Case{"0x08000000", 0x14001, true},
                        Case{"0x08022000", 16, true}, Case{"0x080a1ff0", 16, true}, Case{"0x080a2000", 16, false}}) {
    SCOPED_TRACE(std::string(c.address) + " + " + std::to_string(c.bytes));
    const RunResult r = flash({"--port", chip.pty, "--key", key("a.pem"), "--address", c.address, "write", image(c.bytes)});
    if (c.refused) {
      // Exit code 2 marks a command refused up front, unlike the 1 of a failure while talking to
      // the chip; standard output stays empty because there is no result to report.
      EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
      EXPECT_NE(r.err.find("matching library's area at 0x08014000"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
  }
  const RunResult refused = flash({"--port", chip.pty, "--key", key("a.pem"), "--address", "0x08014000", "download",
                                   image(512)});
  EXPECT_EQ(refused.exit_code, 2) << refused.err;
  EXPECT_NE(flasher_test::read_bytes(chip.flash_file), before) << "the allowed writes reached the chip";
  const RunResult forced = flash({"--port", chip.pty, "--key", key("a.pem"), "--address", "0x08014000", "--force",
                                  "download", image(512)});
  EXPECT_EQ(forced.exit_code, 0) << forced.out << forced.err;
  const auto after = flasher_test::read_bytes(chip.flash_file);
  const auto img = flasher_test::read_bytes(dir_ / "image.bin");
  // Offset 0x14000 in the flash file is address 0x08014000. The allowed writes stop short of it or
  // start beyond this image, so matching bytes can only come from the forced download.
  EXPECT_TRUE(std::equal(img.begin(), img.end(), after.begin() + 0x14000)) << "--force wrote the engine's area";
}

}  // namespace
