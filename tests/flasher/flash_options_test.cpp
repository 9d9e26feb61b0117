/*
 * Checks how the command line of the flashing tool is read, without starting a process or a chip.
 * Argument lists, given without the program name, go to `parse_options`, which either fills an
 * `Options` and returns true or returns false with a message in `error`. Hexadecimal words are
 * also tested directly through `parse_hex_word`. Some tests parse several lists into one
 * `Options`, so they also require that a later parse does not keep settings of an earlier one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash_options.h"

namespace {

using flasher::Options;
using flasher::parse_hex_word;
using flasher::parse_options;

// The prefix is optional, in either case, and leading zeros may be missing, but the text must be
// hexadecimal to its last character and fit 32 bits: 0x108000000 needs 33 and is refused.
TEST(FlashOptions, AddressFormsOfTheDownloadTool) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  };
  const Case cases[] = {
      {"0x08000000", true, 0x08000000u}, {"08000000", true, 0x08000000u}, {"8000000", true, 0x08000000u},
      {"0X0800fF80", true, 0x0800FF80u}, {"ffffffff", true, 0xFFFFFFFFu}, {"0", true, 0},
      {"", false, 0},                    {"0x", false, 0},                {"g8000000", false, 0},
      {"8000000z", false, 0},            {"0x108000000", false, 0},       {"-1", false, 0},
  };
  for (const auto& c : cases) {
    // The starting value matches no expected one, so a parser that reports success without storing
    // anything is caught, even for "0". After a refusal the value is not checked.
    uint32_t v = 0x5A5A5A5Au;
    EXPECT_EQ(parse_hex_word(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(FlashOptions, PortSettingsAndCommand) {
  Options o;
  std::string error;
  // The files named here are not created by the test, so parsing has to succeed without opening
  // them.
  ASSERT_TRUE(parse_options({"--ports", "/dev/pts/3,/dev/pts/4,", "--baud", "57600", "--parity", "odd", "--stop", "2",
                             "--data", "7", "--address", "0x20002000", "download", "fw.bin", "--disboot"},
                            &o, &error))
      << error;
  // The comma at the end of the list must not produce an empty third port.
  EXPECT_EQ(o.ports, (std::vector<std::string>{"/dev/pts/3", "/dev/pts/4"}));
  EXPECT_TRUE(o.port_list);
  EXPECT_EQ(o.baud_rate, 57600u);
  EXPECT_EQ(o.parity, 1);
  EXPECT_EQ(o.stop_bits, 2);
  EXPECT_EQ(o.data_bits, 7);
  EXPECT_EQ(o.address, 0x20002000u);
  EXPECT_EQ(o.operation, flasher::Operation::download);
  EXPECT_EQ(o.operand, "fw.bin");
  EXPECT_TRUE(o.disboot);

  // This parse reuses `o`, which still holds odd parity and a port list; both have to fall back to
  // their defaults.
  ASSERT_TRUE(parse_options({"--port", "/dev/ttyUSB0", "--key-info", "1,2,0x3,ffffffff", "--key", "a.pem",
                             "--new-key", "b.pem", "key-download"},
                            &o, &error))
      << error;
  EXPECT_FALSE(o.port_list);
  EXPECT_EQ(o.parity, 2);  // even unless told
  // The four values accept hexadecimal with or without the prefix. The first and last are checked,
  // which catches a reversed order.
  EXPECT_EQ(o.key_info.info_492, 1u);
  EXPECT_EQ(o.key_info.info_508, 0xFFFFFFFFu);
}

TEST(FlashOptions, UsageErrors) {
  const std::vector<std::vector<std::string>> bad = {
      {"info"},                                           // no port
      {"--port", "p"},                                    // no command
      {"--port", "p", "flash"},                           // unknown command
      {"--port", "p", "download"},                        // no image
      {"--port", "p", "auth"},                            // auth without key
      {"--port", "p", "read", "out.bin"},                 // read without length
      {"--ports", "p,q", "--length", "4", "read", "o"},   // read on two ports
      {"--port", "p", "--parity", "mark", "info"},        // parity outside the set
      {"--port", "p", "--stop", "1.5", "info"},           // stop bits
      {"--port", "p", "--data", "9", "info"},             // data bits
      {"--port", "p", "--address", "zz", "exec"},         // address
      {"--port", "p", "--key-info", "1,2,3", "--key", "a", "--new-key", "b", "key-download"},
      {"--port", "p", "--key", "a", "key-download"},      // no new key
      {"--port", "p", "setbaud", "fast"},                 // speed
      {"--port", "p", "--disboot", "verify", "i.bin"},    // --disboot outside download
      {"--port", "p", "info", "extra"},
      {"--port", "p", "--length", "4", "info"},            // values a command would not use
      {"--port", "p", "--new-key", "b", "auth", "--key", "a"},
      {"--port", "p", "--word0", "1", "info"},
      {"--port", "p", "--force", "verify", "i.bin"},
      {"--port", "p", "--timeout", "0", "info"},
      {"--port", "p", "--timeout", "soon", "info"},
      {"--port", "p", "--quiet", "--verbose", "info"},   // one or the other
  };
  // A fresh `Options` and an empty message for each list keep one case from hiding another. A
  // refusal must also say something, so an empty `error` fails too.
  for (const auto& args : bad) {
    Options o;
    std::string error;
    EXPECT_FALSE(parse_options(args, &o, &error)) << args.back();
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace

namespace {

// A command's own options: given before its name they are still its own, given to another
// command the message names the commands that take them.
TEST(FlashOptions, CommandOptionsWhereverTheyStand) {
  Options o;
  std::string error;
  // `--force` stands before the command's name and `--disboot` after its operand; both must be
  // accepted for the same command.
  ASSERT_TRUE(parse_options({"--port", "p", "--force", "--address", "0x08023000", "download", "r.bin", "--disboot"}, &o,
                            &error))
      << error;
  EXPECT_TRUE(o.force);
  EXPECT_TRUE(o.disboot);
  EXPECT_EQ(o.address, 0x08023000u);
  EXPECT_EQ(o.operand, "r.bin");
  // The joined form with an equals sign is read like two separate arguments, and 0x10 gives 16.
  ASSERT_TRUE(parse_options({"--length=0x10", "--port", "p", "read", "out.bin"}, &o, &error)) << error;
  EXPECT_EQ(o.length, 16u);

  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--port", "p", "--force", "verify", "i.bin"}, "--force belongs to download and write"},
      {{"--port", "p", "info", "--block64", "b.bin"}, "--block64 belongs to header"},
      {{"--port", "p", "--new-key=b.pem", "--key", "a", "auth"}, "--new-key belongs to key-download"},
      {{"--port", "p", "flash"}, "unknown command flash"},
  };
  for (const auto& [args, message] : refused) {
    EXPECT_FALSE(parse_options(args, &o, &error)) << message;
    // The whole text is compared, so rewording a message or adding to it breaks this test. `error`
    // is reused, so each refusal must replace the previous message.
    EXPECT_EQ(error, message);
  }
}

TEST(FlashOptions, HelpOfTheProgramAndOfACommand) {
  Options o;
  std::string error;
  // Asking for help counts as a successful parse, although neither a port nor a command is given.
  ASSERT_TRUE(parse_options({"--help"}, &o, &error)) << error;
  for (const char* command : {"info", "download IMAGE", "setbaud SPEED", "key-download"})
    EXPECT_NE(o.help_text.find(std::string("  ") + command + " "), std::string::npos) << command << o.help_text;
  // Two spaces after the name single out an option's own entry in the list. The general help must
  // leave that entry out, while a mention followed by other text would not fail the test.
  EXPECT_EQ(o.help_text.find("--disboot  "), std::string::npos) << o.help_text;
  // With `--help` the command needs neither its image nor a port, and its text replaces the
  // general help in `help_text`.
  ASSERT_TRUE(parse_options({"download", "--help"}, &o, &error)) << error;
  EXPECT_NE(o.help_text.find("usage: serwick-flash [options] download [--disboot] [--force] IMAGE"), std::string::npos)
      << o.help_text;
}

}  // namespace
