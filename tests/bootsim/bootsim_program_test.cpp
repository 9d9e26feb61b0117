// The bootsim program: pty path on the first line, flash and key block kept across runs,
// options checked.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

#include "boot_chip.h"
#include "raw_line.h"

using namespace bootsim;
using bootsim_test::RawLine;

namespace {

// Starts the bootsim executable as a child process and checks its options, its exit codes and what
// it leaves on disk. Program reads the serial path from the child's first output line, and RawLine
// then talks to the chip through that path. The restart test runs two children one after the other
// on the same flash file, so whatever the second one knows must have come from the files.
class Program {
 public:
  // Starts bootsim with args and reads the slave path from its first output line.
  explicit Program(std::vector<std::string> args) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      std::vector<char*> argv{const_cast<char*>(BOOTSIM_PROGRAM)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(BOOTSIM_PROGRAM, argv.data());
      // Reached only if execv fails. _exit leaves without running the exit handlers or flushing
      // the buffers copied from the test process.
      _exit(127);
    }
    ::close(out[1]);
    // The parent has closed its own write end by now, so a child that dies without printing ends
    // the read with end-of-file, and path_ stays empty instead of the test hanging.
    output_ = fdopen(out[0], "r");
    char line[256];
    if (output_ != nullptr && fgets(line, sizeof line, output_) != nullptr) {
      path_ = line;
      if (!path_.empty() && path_.back() == '\n') path_.pop_back();
    }
  }
  ~Program() { stop(); }
  const std::string& path() const { return path_; }
  // Terminates the program; its exit status.
  int stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop(). It also
    // keeps 0 and -1 away from kill(), which would signal a whole group of processes.
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    if (output_ != nullptr) fclose(output_);
    output_ = nullptr;
    // A child killed by the signal itself gives -1, so a result of 0 means bootsim caught SIGTERM
    // and exited in order.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = 0;
  FILE* output_ = nullptr;
  std::string path_;
};

int run_to_end(const std::string& args) {
  std::string cmd = std::string(BOOTSIM_PROGRAM) + " " + args + " >/dev/null 2>&1";
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(BootsimProgram, OptionsAreChecked) {
  EXPECT_EQ(run_to_end("--help"), 0);
  EXPECT_EQ(run_to_end(""), 2);  // --pty is required
  EXPECT_EQ(run_to_end("--pty --fault explode:1"), 2);
  EXPECT_EQ(run_to_end("--pty --frobnicate"), 2);
  EXPECT_EQ(run_to_end("--pty --budget 0"), 2);
  EXPECT_EQ(run_to_end("--pty --budget many"), 2);
  EXPECT_EQ(run_to_end("--pty --key-block k.bin"), 2);  // the key block lives next to a flash file
  EXPECT_EQ(run_to_end("--pty --fault corrupt:c83:4 --fault drop:x"), 2) << "every --fault is checked";
}

TEST(BootsimProgram, FlashAndKeyBlockSurviveRestarts) {
  std::string dir = ::testing::TempDir() + "bootsim-program-" + std::to_string(getpid());
  std::string flash = dir + "-flash.bin";
  // A leftover key file would make the first run start with a keyed chip. The process id in the
  // name keeps parallel runs apart.
  std::remove(flash.c_str());
  std::remove((flash + ".key").c_str());
  const std::vector<uint8_t> data{0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
  {
    Program p({"--pty", "--flash", flash});
    ASSERT_FALSE(p.path().empty());
    RawLine line;
    ASSERT_TRUE(line.open(p.path()));
    ASSERT_TRUE(line.authenticate(0));
    EXPECT_EQ(line.exchange(RawLine::frame(BL_SET_WINDOW, 0x08, 0x02, 4)), BL_SET_WINDOW);
    EXPECT_EQ(line.exchange(RawLine::frame(BL_PROGRAM, 0x10, 0x00, 8, data)), BL_PROGRAM);
    line.close();
    EXPECT_EQ(p.stop(), 0);
  }
  std::vector<uint8_t> image = file_bytes(flash);
  ASSERT_EQ(image.size(), kFlashSize);
  // Window 0x08020000 plus offset 0x1000 is 0x08021000, which is 0x21000 bytes into the flash
  // file.
  EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + 0x21000));
  EXPECT_EQ(image[0], kErased);
  EXPECT_TRUE(key_present(file_bytes(flash + ".key")));
  {
    // Keyed now: the same key authenticates without a key-block write, another does not.
    Program p({"--pty", "--flash", flash});
    RawLine line;
    ASSERT_TRUE(line.open(p.path()));
    // The wrong key goes first: on a blank chip it would have been stored and accepted, so the
    // refusal proves the key block was loaded.
    EXPECT_FALSE(line.authenticate(1));
    ASSERT_TRUE(line.authenticate(0));
    std::vector<uint8_t> back;
    EXPECT_EQ(line.exchange(RawLine::frame(BL_SET_WINDOW, 0x08, 0x02, 4)), BL_SET_WINDOW);
    EXPECT_EQ(line.exchange(RawLine::frame(BL_READ, 0x10, 0x00, 8), &back), BL_READ);
    EXPECT_EQ(back, data);
  }
  std::remove(flash.c_str());
  std::remove((flash + ".key").c_str());
}

}  // namespace
