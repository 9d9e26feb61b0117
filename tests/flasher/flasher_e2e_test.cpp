// serwick-flash against virtual chips on pseudo-terminals: real processes end to end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "boot_chip.h"
#include "chip_boot.h"
#include "child_process.h"
#include "rsa_key_file.h"
#include "serwick.h"

namespace {

using flasher_test::RunResult;
using flasher_test::ScratchDir;
using flasher_test::VirtualChip;

// Address of the first byte of the chip's flash file; subtracting it from a chip address gives the
// offset in that file.
constexpr uint32_t kFlashBase = 0x08000000u;
// 80 * 1024 is 0x14000, so an image at the flash base ends exactly where the refused area at
// 0x08014000 begins. A larger default would need `--force` in each test that uses it.
constexpr size_t kImageBytes = 80 * 1024;

// Gives each test its own folder, random images and virtual chips, plus a way to run the flasher
// against them. The two keys are shared by a whole suite, since making RSA keys takes time. A test
// usually starts a chip, runs the flasher to its end, then inspects the result, the chip's log or
// its flash file.
class FlasherEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new ScratchDir;
    flasher_test::write_test_key(*keys_ / "a.pem");
    flasher_test::write_test_key(*keys_ / "b.pem");
  }
  // The parameterised suite below inherits this pair and the same static pointer. Suites run one
  // after the other, so clearing it here leaves it ready for the next setup.
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }
  // Usable only between suite setup and teardown, while `keys_` points to a folder.
  static std::string key(const char* name) { return (*keys_ / name).string(); }

  // The bytes differ on every run. The seed is recorded with the test result so that a failing
  // image can be made again; when a test asks for several images, the last seed is the one that
  // stays.
  std::vector<uint8_t> image(size_t n = kImageBytes) {
    unsigned seed = std::random_device{}();
    RecordProperty("image_seed", std::to_string(seed));
    return flasher_test::random_bytes(n, seed);
  }
  // Writing the same name again replaces the earlier contents, so a test that needs two images at
  // once must give them different names.
  std::string file_of(const std::vector<uint8_t>& bytes, const std::string& name) {
    flasher_test::write_bytes(dir_ / name, bytes);
    return (dir_ / name).string();
  }
  // A `VirtualChip` can be neither copied nor moved because of the process it owns, hence the
  // pointer. The check is an EXPECT since an ASSERT cannot be used in a function that returns a
  // value; a chip that did not start is therefore still handed back, with an empty `pty`.
  std::unique_ptr<VirtualChip> chip(const std::string& name, const std::vector<std::string>& extra = {}) {
    auto c = std::make_unique<VirtualChip>(BOOTSIM_PATH, dir_, name, extra);
    EXPECT_FALSE(c->pty.empty()) << c->process.output();
    return c;
  }
  static RunResult flash(std::vector<std::string> args) {
    args.insert(args.begin(), FLASHER_PATH);
    return flasher_test::run(args);
  }

  // The chip's flash holds `image` at the base, the boot-disable value in the boot-configuration
  // word, and nothing else.
  static void expect_programmed(const VirtualChip& c, const std::vector<uint8_t>& image) {
    std::vector<uint8_t> flash = flasher_test::read_bytes(c.flash_file);
    // Guards the offsets used below against a short file. A failed ASSERT leaves only this helper,
    // not the test that called it.
    ASSERT_GE(flash.size(), size_t{CHIP_BOOT_CONFIG_PAGE - kFlashBase + CHIP_BOOT_CONFIG_PAGE_SIZE});
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << "image differs in " << c.flash_file;
    const size_t word_at = CHIP_BOOT_CONFIG_WORD_ADDR - kFlashBase;
    uint32_t word;
    std::memcpy(&word, &flash[word_at], sizeof word);  // the chip is little-endian, like the host
    EXPECT_EQ(word, CHIP_BOOT_DISABLE_VALUE);
    size_t stray = 0;
    // 0xFF is what erased flash reads as, so any other byte past the image counts as stray, except
    // in the four bytes of the boot word checked above.
    for (size_t i = image.size(); i < flash.size(); ++i)
      if ((i < word_at || i >= word_at + 4) && flash[i] != 0xFF) ++stray;
    EXPECT_EQ(stray, 0u) << "bytes outside the image were written";
  }

  static inline ScratchDir* keys_ = nullptr;
  ScratchDir dir_;
};

TEST_F(FlasherEndToEnd, DownloadVerifiesAndSwitchesOffBootMode) {
  auto c = chip("chip");
  auto img = image();
  RunResult r = flash({"--port", c->pty, "--key", key("a.pem"), "--address", "0x08000000", "download",
                       file_of(img, "image.bin"), "--disboot"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The result line on standard output holds the operation, the status number and its name, while
  // progress goes to standard error.
  EXPECT_NE(r.out.find("download 0x00000000 OK"), std::string::npos) << r.out;
  // Every phase by its English name with its own progress; the library's texts and its key
  // holder's output stay out of the way.
  for (const char* phase : {": erasing 100%", ": programming 100%", ": verifying 100%",
                            ": switching the boot loader off (DisBoot) 100%"})
    EXPECT_NE(r.err.find(phase), std::string::npos) << phase << " in\n" << r.err;
  // The Chinese texts are the library's own messages for erasing and downloading code. Both
  // streams are searched together, so it does not matter where one would leak.
  for (const char* chatter : {"擦除代码", "下载代码", "Public-Key", "Modulus", "Begin "})
    EXPECT_EQ((r.out + r.err).find(chatter), std::string::npos) << chatter << " in\n" << r.out << r.err;
  expect_programmed(*c, img);
  // The chip says so once its boot loader is off, and logs nothing else unless asked.
  const std::string said = c->process.output();
  EXPECT_NE(said.find("bootsim: DisBoot: the boot loader is off"), std::string::npos) << said;
  // Command names in the log start with BL_, so finding none shows that commands are not logged
  // without `--verbose`.
  EXPECT_EQ(said.find("BL_"), std::string::npos) << said;
}

TEST_F(FlasherEndToEnd, VerboseChipLogsCommandsFaultsAndTheBootWord) {
  // The rule spoils an answer, yet both runs below must succeed; only the chip's log shows that
  // the fault fired.
  auto c = chip("chip", {"--verbose", "--fault", "corrupt:c14:9"});
  ASSERT_EQ(flash({"--port", c->pty, "--key", key("a.pem"), "info"}).exit_code, 0);
  RunResult r = flash({"--port", c->pty, "--key", key("a.pem"), "download", file_of(image(2048), "i.bin"), "--disboot"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string log = c->process.output();
  char word[80];
  // The expected line is built from the chip header's constants, so it follows them when they
  // change. It goes from the erased value to the boot-disable value and takes 59 characters, which
  // fits the buffer.
  std::snprintf(word, sizeof word, "bootsim: boot word at 0x%08x: 0xffffffff -> 0x%08x\n", CHIP_BOOT_CONFIG_WORD_ADDR,
                CHIP_BOOT_DISABLE_VALUE);
  // The second text spans two log lines, so the fault notice must come directly after the answer
  // it spoiled. The counter #6 also fixes how many commands come before it; a change in the
  // flasher's command sequence can break this.
  for (const std::string& line : {std::string("(the boot loader is on)\n"),
                                  std::string("bootsim: #6 0x14 BL_GET_INFO p1 0x00 p2 0x00 LEN 36: status 0x14 OK, 36 "
                                              "data bytes\nbootsim: fault corrupt:c14:9 fired on answer #6\n"),
                                  std::string(" 0x43 BL_ERASE p1 0x00 p2 0x00 LEN 0: status 0x43 OK"),
                                  std::string(" 0x81 BL_EXECUTE "), std::string(word),
                                  std::string("bootsim: DisBoot: the boot loader is off")})
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
  // The word has to change before the chip announces that its boot loader is off. Both texts were
  // searched for above, so a missing one is already reported there.
  EXPECT_LT(log.find(word), log.find("DisBoot: the boot loader is off")) << log;
}

// Needs no keys and no running chip, so it stands outside the fixture: bootsim prints its help and
// ends.
TEST(Bootsim, HelpListsTheCommandCodesOfTheFaultRules) {
  const auto r = flasher_test::run({BOOTSIM_PATH, "--help"});
  EXPECT_EQ(r.exit_code, 0);
  for (const char* code : {"Command codes XX:", "14 BL_GET_INFO", "45 BL_PROGRAM", "81 BL_EXECUTE", "83 BL_HASH_READ"})
    EXPECT_NE(r.out.find(code), std::string::npos) << code << " in\n" << r.out;
}

TEST_F(FlasherEndToEnd, VerboseShowsTheLibrarysOwnTexts) {
  auto c = chip("chip");
  RunResult r = flash({"--verbose", "--port", c->pty, "--key", key("a.pem"), "download", file_of(image(4096), "i.bin")});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The same texts that must be absent from a normal download appear here, marked with a prefix
  // and sent to standard error.
  EXPECT_NE(r.err.find("library: 擦除代码..."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("library: 下载代码..."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Modulus"), std::string::npos) << "the key holder's output goes to standard error: " << r.err;
  EXPECT_EQ(r.out.find("Modulus"), std::string::npos) << "standard output keeps the results only: " << r.out;
}

TEST_F(FlasherEndToEnd, InfoDecodesTheChipsFieldsAndQuietShowsNoProgress) {
  auto c = chip("chip");
  RunResult r = flash({"--quiet", "--port", c->pty, "--key", key("a.pem"), "info"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // With `--quiet` a successful run must leave standard error completely empty, not just free of
  // progress lines.
  EXPECT_EQ(r.err, "");
  // The sizes come from the chip header, and the lines are matched as one block, so their order
  // and line breaks count too.
  EXPECT_NE(r.out.find("chip: VXM3310S\nboot ROM version: 1.2 (0x00010002)\nflash: " + std::to_string(CHIP_FLASH_SIZE) +
                       " bytes (" + std::to_string(CHIP_FLASH_SIZE / 1024) + " KiB)\nRAM: " +
                       std::to_string(CHIP_RAM_SIZE) + " bytes"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("unique id: 56584d0031333130\n"), std::string::npos) << r.out;
  RunResult j = flash({"--port", c->pty, "--key", key("a.pem"), "--json", "info"});
  // This looks at the raw text instead of parsed JSON, so spacing and the order of the fields
  // matter as well as the values.
  EXPECT_NE(j.out.find("\"chip\":{\"name\":\"VXM3310S\",\"rom_version\":\"0x00010002\""), std::string::npos) << j.out;
  EXPECT_NE(j.err.find("reading the chip information"), std::string::npos) << "progress without --quiet: " << j.err;
}

TEST_F(FlasherEndToEnd, ReadBackAndVerifyAgainstTheChip) {
  auto c = chip("chip");
  auto img = image(4096 + 5);  // a remainder past whole frames
  std::string path = file_of(img, "image.bin");
  ASSERT_EQ(flash({"--port", c->pty, "--key", key("a.pem"), "download", path}).exit_code, 0);

  RunResult same = flash({"--port", c->pty, "--key", key("a.pem"), "verify", path});
  EXPECT_EQ(same.exit_code, 0) << same.out << same.err;

  auto other = img;
  // One flipped bit in the middle, at index 2050 of 4101, keeps the length equal, so only a
  // comparison of the contents can notice it.
  other[img.size() / 2] ^= 0x01;
  RunResult differs = flash({"--port", c->pty, "--key", key("a.pem"), "verify", file_of(other, "other.bin")});
  EXPECT_EQ(differs.exit_code, 1);
  EXPECT_NE(differs.out.find("0xffffffff DIGEST_MISMATCH"), std::string::npos) << differs.out;

  std::string back = (dir_ / "back.bin").string();
  // The address is given without a prefix and is still hexadecimal, while the length is plain
  // decimal.
  RunResult read = flash({"--port", c->pty, "--key", key("a.pem"), "--address", "8000000", "--length",
                          std::to_string(img.size()), "read", back});
  ASSERT_EQ(read.exit_code, 0) << read.out << read.err;
  // Comparing the vectors covers the length too, so a tail lost or padded at the last partial
  // frame fails here.
  EXPECT_EQ(flasher_test::read_bytes(back), img);
}

TEST_F(FlasherEndToEnd, WrongKeyLeavesFlashUntouched) {
  auto c = chip("chip");
  // A blank chip takes the first key it is authenticated with.
  ASSERT_EQ(flash({"--port", c->pty, "--key", key("a.pem"), "auth"}).exit_code, 0);
  // Taken after the chip has accepted its key, so anything stored by that step is not mistaken for
  // a change made by the refused download.
  auto before = flasher_test::read_bytes(c->flash_file);

  RunResult r = flash({"--json", "--port", c->pty, "--key", key("b.pem"), "download",
                       file_of(image(), "image.bin"), "--disboot"});
  EXPECT_EQ(r.exit_code, 1);
  auto result = nlohmann::json::parse(r.out);
  // A refusal by the chip is reported as a base code plus the chip's status byte, here 0x05, and
  // the name shows that byte in parentheses.
  const uint32_t denied = UART_ERR_DEVICE + bootsim::BL_STATUS_DENIED;
  EXPECT_EQ(result["operation"], "download");
  // `operation` is what the user asked for and `step` is where it stopped: the download ended at
  // authentication, before erasing.
  EXPECT_EQ(result["step"], "auth");
  EXPECT_EQ(result["status"].get<uint32_t>(), denied);
  EXPECT_EQ(result["status_name"], "UART_ERR_DEVICE(0x05)");
  EXPECT_EQ(result["port"], c->pty);
  EXPECT_GT(result["duration"].get<double>(), 0.0);
  EXPECT_EQ(flasher_test::read_bytes(c->flash_file), before);
}

TEST_F(FlasherEndToEnd, KeyDownloadReplacesTheChipsKey) {
  auto c = chip("chip");
  ASSERT_EQ(flash({"--port", c->pty, "--key", key("a.pem"), "auth"}).exit_code, 0);
  // The current key opens the chip and the new one replaces it, so both have to be given.
  RunResult r = flash({"--port", c->pty, "--key", key("a.pem"), "--new-key", key("b.pem"), "--key-info",
                       "11,22,33,44", "key-download"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("new key written 100%"), std::string::npos) << r.err;
  // The old key is tried first: it must now fail, and that failure must not keep the new key from
  // working afterwards.
  EXPECT_EQ(flash({"--port", c->pty, "--key", key("a.pem"), "auth"}).exit_code, 1);
  EXPECT_EQ(flash({"--port", c->pty, "--key", key("b.pem"), "auth"}).exit_code, 0);
}

TEST_F(FlasherEndToEnd, DisBootRefusedByAChipWithoutCpTest) {
  auto c = chip("chip", {"--not-cp-tested"});
  RunResult r = flash({"--json", "--port", c->pty, "--key", key("a.pem"), "download", file_of(image(2048), "i.bin"),
                       "--disboot"});
  EXPECT_EQ(r.exit_code, 1);
  auto result = nlohmann::json::parse(r.out);
  // The step shows that the run got past the download and verification and was stopped only at
  // switching the boot loader off.
  EXPECT_EQ(result["step"], "disboot");
  EXPECT_EQ(result["status"].get<uint32_t>(), UART_ERR_NOT_CP_TESTED);
  EXPECT_EQ(result["status_name"], "UART_ERR_NOT_CP_TESTED");
}

TEST_F(FlasherEndToEnd, MissingPortReportsTheSystemCode) {
  // The path lies in this test's own folder, where nothing creates it, so opening the port fails
  // with the file-not-found code 2 before any chip is involved.
  RunResult r = flash({"--port", (dir_ / "no-such-port").string(), "info"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("info 0x00000002 ERROR_FILE_NOT_FOUND (failed in open"), std::string::npos) << r.out;
}

TEST_F(FlasherEndToEnd, PrivateKeyNeverAppearsInTheOutput) {
  auto c = chip("chip");
  RunResult r = flash({"--port", c->pty, "--key", key("a.pem"), "download", file_of(image(1024), "image.bin")});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  flasher::RsaKey k;
  std::string error;
  ASSERT_TRUE(flasher::load_rsa_key(key("a.pem"), &k, &error)) << error;
  // The exponent's leading bytes in the two ways numbers get printed: plain and colon-separated.
  std::string plain, colons;
  // Twelve bytes make 24 hexadecimal digits, too many to turn up in the output by chance, while a
  // partly printed exponent is still caught.
  for (size_t i = 0; i < 12; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", k.private_exponent[i]);
    plain += two;
    colons += (i ? ":" : "") + std::string(two);
  }
  std::string all = r.out + r.err;
  // The search texts are all lower case, so lowering the output finds upper-case digits and labels
  // too. The cast to unsigned char is needed because `tolower` is undefined for negative values,
  // which bytes outside ASCII may become.
  for (auto& ch : all) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(all.find(plain), std::string::npos);
  EXPECT_EQ(all.find(colons), std::string::npos);
  EXPECT_EQ(all.find("privateexponent"), std::string::npos) << all;  // how a printed private key is labelled
  EXPECT_EQ(all.find("-----begin"), std::string::npos) << all;
}

// Every failure ends with its cause: the chip's status byte by its meaning, the faults bootsim
// puts on its answers, a silent chip within --timeout, and the refusal to write over the
// matching library's area without --force.
TEST_F(FlasherEndToEnd, EachFaultEndsWithItsCause) {
  struct Case {
    const char* what;
    std::vector<std::string> chip;   // bootsim options
    std::vector<std::string> args;   // serwick-flash options before the command ("KEY" = a.pem)
    std::string command;
    const char* step;
    const char* cause;
  };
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
    auto owned = chip("chip", c.chip);
    // From here on `chip` names this object and hides the fixture's helper of the same name, which
    // is why the helper is called one line earlier.
    VirtualChip& chip = *owned;
    // The chip takes the first key it meets: a.pem, so b.pem is the wrong one.
    ASSERT_EQ(flash({"--port", chip.pty, "--key", key("a.pem"), "auth"}).exit_code, 0);
    // `--json` leads the list so that removing the first element later repeats the command with
    // text output.
    std::vector<std::string> args = {"--json", "--port", chip.pty};
    for (const auto& a : c.args) args.push_back(a == "KEY" ? key("a.pem") : a == "WRONG" ? key("b.pem") : a);
    args.insert(args.end(), {c.command, file_of(image(2048), "image.bin")});
    const RunResult r = flash(args);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    // Output that is not JSON makes `parse` throw, which fails the test instead of passing
    // unnoticed.
    const auto result = nlohmann::json::parse(r.out);
    EXPECT_EQ(result["step"], c.step) << r.out;
    EXPECT_NE(result["message"].get<std::string>().find(c.cause), std::string::npos) << r.out;
    // The text form carries the same cause after the status.
    args.erase(args.begin());
    // Chips with a `--fault` rule are left out of the second run, so the texts are compared only
    // for the other four cases. The message must match the JSON one word for word.
    if (c.chip.empty() || c.chip.front() == "--not-cp-tested") {
      const RunResult text = flash(args);
      EXPECT_NE(text.out.find(std::string("): ") + result["message"].get<std::string>()), std::string::npos)
          << text.out;
    }
  }
}

TEST_F(FlasherEndToEnd, SilentChipIsGivenUpWithinTheTimeout) {
  auto owned = chip("chip", {"--fault", "withhold:c45#1"});
  VirtualChip& chip = *owned;
  const RunResult r = flash({"--json", "--port", chip.pty, "--key", key("a.pem"), "--timeout", "0.3", "download",
                             file_of(image(1024), "image.bin")});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const auto result = nlohmann::json::parse(r.out);
  EXPECT_EQ(result["status_name"], "ERROR_TIMEOUT");
  // The library alone would wait out its own deadline (two seconds and more): --timeout ended it.
  EXPECT_EQ(result["message"], "no answer from the chip within --timeout 0.3 s");
  // Ending sooner than 0.3 s would mean the run gave up for another reason than the time limit.
  EXPECT_GE(result["duration"].get<double>(), 0.3);
}

TEST_F(FlasherEndToEnd, EngineAreaIsRefusedUnlessForced) {
  auto owned = chip("chip");
  VirtualChip& chip = *owned;
  const auto before = flasher_test::read_bytes(chip.flash_file);
  struct Case {
    const char* address;
    size_t bytes;
    bool refused;
  };
  // Two cases lie just outside the refused range and three touch it. 0x08000000 + 0x14000 stops
  // right at 0x08014000, so 0x14001 bytes overlap by one. At the far end, 0x080a1ff0 + 16 reaches
  // exactly 0x080a2000, the first address that is free again.
  for (const auto& c : {Case{"0x08000000", 0x14000, false}, Case{"0x08000000", 0x14001, true},
                        Case{"0x08022000", 16, true}, Case{"0x080a1ff0", 16, true}, Case{"0x080a2000", 16, false}}) {
    SCOPED_TRACE(std::string(c.address) + " + " + std::to_string(c.bytes));
    const RunResult r = flash({"--port", chip.pty, "--key", key("a.pem"), "--address", c.address, "write", file_of(image(c.bytes), "image.bin")});
    if (c.refused) {
      EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
      EXPECT_NE(r.err.find("matching library's area at 0x08014000"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
      // Nothing on standard output means the refusal came before any operation that has a result.
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
  }
  const RunResult refused = flash({"--port", chip.pty, "--key", key("a.pem"), "--address", "0x08014000", "download",
                                   file_of(image(512), "image.bin")});
  EXPECT_EQ(refused.exit_code, 2) << refused.err;
  // Shows only that the file changed somewhere; where the bytes went is checked after the forced
  // download.
  EXPECT_NE(flasher_test::read_bytes(chip.flash_file), before) << "the allowed writes reached the chip";
  const RunResult forced = flash({"--port", chip.pty, "--key", key("a.pem"), "--address", "0x08014000", "--force",
                                  "download", file_of(image(512), "image.bin")});
  EXPECT_EQ(forced.exit_code, 0) << forced.out << forced.err;
  const auto after = flasher_test::read_bytes(chip.flash_file);
  // The image was passed on without being kept, so it is read back from the file. The refused
  // download used other random bytes, so they cannot be taken for the forced ones.
  const auto img = flasher_test::read_bytes(dir_ / "image.bin");
  EXPECT_TRUE(std::equal(img.begin(), img.end(), after.begin() + 0x14000)) << "--force wrote the engine's area";
}

// Several chips at once: one thread and one handle per port.
class FlasherSeveralPorts : public FlasherEndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(FlasherSeveralPorts, ProgramsEveryChip) {
  std::vector<std::unique_ptr<VirtualChip>> chips;
  std::string ports;
  for (int i = 0; i < GetParam(); ++i) {
    // A separate name for each chip gives it its own flash and log files in the shared folder.
    chips.push_back(chip("chip" + std::to_string(i)));
    // Builds the comma-separated list, with no comma before the first port.
    ports += (i ? "," : "") + chips.back()->pty;
  }
  auto img = image();
  std::string path = file_of(img, "image.bin");
  RunResult text = flash({"--ports", ports, "--key", key("a.pem"), "download", path, "--disboot"});
  ASSERT_EQ(text.exit_code, 0) << text.out << text.err;
  // Success for the whole run is not enough: each chip must be named in the output and hold the
  // full image with its boot word set.
  for (const auto& c : chips) {
    EXPECT_NE(text.out.find(c->pty), std::string::npos) << text.out;
    expect_programmed(*c, img);
  }
  EXPECT_NE(text.out.find(std::to_string(GetParam()) + " of " + std::to_string(GetParam()) + " ports succeeded"),
            std::string::npos)
      << text.out;

  // Again as JSON, one chip unreachable: the others still succeed, the run fails.
  RunResult json = flash({"--json", "--ports", ports + "," + (dir_ / "gone").string(), "--key", key("a.pem"),
                          "verify", path});
  EXPECT_EQ(json.exit_code, 1);
  auto results = nlohmann::json::parse(json.out);
  // With several ports the output is an array, while the runs on a single port above give one
  // object.
  ASSERT_TRUE(results.is_array());
  ASSERT_EQ(results.size(), chips.size() + 1);
  for (size_t i = 0; i < chips.size(); ++i) {
    // Results must come in the order the ports were given, whichever chip finishes first.
    EXPECT_EQ(results[i]["port"], chips[i]->pty);
    EXPECT_EQ(results[i]["status"], 0);
    EXPECT_EQ(results[i]["status_name"], "OK");
    EXPECT_EQ(results[i]["step"], "verify");
  }
  // The missing port was given last, so its entry is the last one. It fails at opening and still
  // gets a result of its own.
  EXPECT_EQ(results.back()["status_name"], "ERROR_FILE_NOT_FOUND");
  EXPECT_EQ(results.back()["step"], "open");
}

// Runs the test once with two chips and once with three.
INSTANTIATE_TEST_SUITE_P(Chips, FlasherSeveralPorts, ::testing::Values(2, 3));

}  // namespace
