// lockkey as the line runs it: the record and the phone's secrets file, never written over an
// existing file unless asked.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "child_process.h"
#include "phone_secrets.h"

namespace {

using flasher_test::RunResult;
using flasher_test::ScratchDir;
namespace fs = std::filesystem;

RunResult lockkey(const ScratchDir& dir, std::vector<std::string> args) {
  // Relative names land in the scratch folder: the defaults are tried there too.
  std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir.path().string(), LOCKKEY_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return flasher_test::run(argv);
}

TEST(Lockkey, DefaultsWriteARecordAndASecretsFileThatBlectlReads) {
  ScratchDir dir;
  const auto r = lockkey(dir, {"--password", "123456"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fs::file_size(dir / "key-record.bin"), 24u);
  phone::Secrets s;
  std::string err;
  ASSERT_TRUE(phone::read_secrets((dir / "phone-secrets.txt").string(), s, &err)) << err;
  ASSERT_TRUE(s.password);
  EXPECT_EQ(std::string(s.password->begin(), s.password->end()), "123456");
  // The record's key is the secrets file's.
  const auto record = flasher_test::read_bytes(dir / "key-record.bin");
  EXPECT_TRUE(std::equal(s.key->begin(), s.key->end(), record.begin()));
  for (const char* name : {"key-record.bin", "phone-secrets.txt"}) {
    struct stat st {};
    ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST(Lockkey, AnExistingFileIsKeptUnlessForced) {
  struct Case {
    const char* existing;  // the file already there
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  };
  const Case cases[] = {
      {"key-record.bin", {}, 2, "lockkey: key-record.bin exists; --force replaces it"},
      {"phone-secrets.txt", {}, 2, "lockkey: phone-secrets.txt exists; --force replaces it"},
      {"chip.bin", {"-o", "chip.bin", "--secrets", "chip.keys"}, 2, "lockkey: chip.bin exists"},
      {"chip.keys", {"-o", "chip.bin", "--secrets", "chip.keys"}, 2, "lockkey: chip.keys exists"},
      {"none", {"-o", "same", "--secrets", "same"}, 2, "the record and the secrets file are one file: same"},
      {"key-record.bin", {"--force"}, 0, ""},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    flasher_test::write_bytes(dir / c.existing, {'o', 'l', 'd'});
    const auto r = lockkey(dir, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.existing << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(fs::file_size(dir / c.existing), 24u);
      continue;
    }
    // Refused: the old file is as it was, and the other half was not made.
    EXPECT_EQ(flasher_test::read_bytes(dir / c.existing), (std::vector<uint8_t>{'o', 'l', 'd'})) << c.existing;
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) files++;
    EXPECT_EQ(files, 1u) << c.existing;
  }
}

}  // namespace
