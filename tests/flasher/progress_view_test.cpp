// What serwick-flash shows while it works: on a terminal one line per port redrawn in place
// (several ports keep a line each), plain lines in a log, nothing with --quiet; and the chip
// information decoded into its fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "chip_info.h"
#include "progress_view.h"

namespace {

using flasher::ProgressView;

// Runs the same steps on every port of a view and returns what it wrote.
std::string shown(bool terminal, std::vector<std::string> ports, bool quiet = false) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  {
    ProgressView v(f, terminal, ports, false, quiet);
    for (size_t i = 0; i < ports.size(); i++) v.step(i, "download");
    for (int pct : {10, 50, 100})
      for (size_t i = 0; i < ports.size(); i++) v.progress(i, pct);
    v.finish();
  }
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

TEST(ProgressView, OneLinePerPortRedrawnInPlaceOnATerminal) {
  const std::string bar50 = "[###############...............] 50%";
  struct Case {
    bool terminal, quiet;
    std::vector<std::string> ports;
    std::vector<std::string> present, absent;
  };
  const Case cases[] = {
      {true, false, {"/dev/pts/3"}, {"\r\033[K/dev/pts/3  downloading " + bar50, "100%\n"}, {"\033[1A"}},
      // Two ports: both lines, then back up one line to redraw them.
      {true,
       false,
       {"/dev/pts/3", "/dev/pts/4"},
       {"\033[1A\r\033[K/dev/pts/3  downloading", "\n\r\033[K/dev/pts/4  downloading " + bar50},
       {"\033[2A"}},
      {true, false, {"a", "b", "c"}, {"\033[2A\r\033[Ka  downloading", "\n\r\033[Kc  downloading"}, {}},
      // A log gets plain lines, one per tenth.
      {false, false, {"p"}, {"p: downloading\n", "p: downloading 50%\n", "p: downloading 100%\n"}, {"\033["}},
      {true, true, {"p", "q"}, {}, {"p", "q"}},
      {false, true, {"p"}, {}, {"p"}},
  };
  for (const auto& c : cases) {
    const std::string out = shown(c.terminal, c.ports, c.quiet);
    for (const auto& text : c.present) EXPECT_NE(out.find(text), std::string::npos) << text << " in\n" << out;
    for (const auto& text : c.absent) EXPECT_EQ(out.find(text), std::string::npos) << text << " in\n" << out;
    if (c.quiet) {
      EXPECT_EQ(out, "");
    }
  }
}

TEST(ChipInfo, DecodedIntoItsFields) {
  const auto c = flasher::decode_chip_info("56584d3333313053000000000000000002000100000010000000020056584d0031333130");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "VXM3310S");
  EXPECT_EQ(c->rom_version, 0x00010002u);
  EXPECT_EQ(flasher::rom_version_text(c->rom_version), "1.2 (0x00010002)");
  EXPECT_EQ(c->flash_size, 1048576u);
  EXPECT_EQ(c->ram_size, 131072u);
  EXPECT_EQ(c->unique_id, "56584d0031333130");
  EXPECT_FALSE(flasher::decode_chip_info("56584d"));
  EXPECT_FALSE(flasher::decode_chip_info(std::string(72, 'z')));
}

}  // namespace
