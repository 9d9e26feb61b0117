// What fpctl teaches about the line: the frame format with a worked example a reader can check,
// --trace lines for every frame (the lock's log text apart, passwords masked), and the progress
// line of a long flash dump.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "fake_lock.h"
#include "frame_help.h"
#include "frame_trace.h"
#include "host_commands.h"
#include "protocol_names.h"
#include "transfer_progress.h"

namespace {

using fpctl::Frame;
using fpctl_test::FakeLock;
using namespace std::chrono_literals;

// Written from the description in the help, bit by bit, not with the lock's table.
uint8_t crc8_by_hand(uint8_t crc, uint8_t byte) {
  // The byte goes into the running value, then eight shifts each fold in 0x07 when a set top bit
  // falls out. From 0, the byte 0x01 reaches 0x80 after seven shifts, and the eighth gives 0x07.
  // The cast drops the bit shifted past the eighth.
  crc ^= byte;
  for (int i = 0; i < 8; i++) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  return crc;
}

// Reads bytes parted by blanks and skips the "|" that sets the checksum off in the help, so the
// checksum ends up as the last element. Text that is not a hex number makes std::stoul throw,
// which fails the test.
std::vector<uint8_t> hex_bytes(const std::string& text) {
  std::vector<uint8_t> out;
  std::istringstream in(text);
  std::string b;
  while (in >> b)
    if (b != "|") out.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
  return out;
}

// Gives the rest of the line behind the first LABEL at or after FROM. A missing label gives an
// empty string, which the callers' size checks or comparisons then report. On a last line without
// a newline the length is larger than what remains, and substr stops at the end.
std::string line_after(const std::string& text, const std::string& label, size_t from = 0) {
  const auto at = text.find(label, from);
  if (at == std::string::npos) return {};
  const auto start = at + label.size();
  return text.substr(start, text.find('\n', start) - start);
}

TEST(FpctlFrameHelp, WorkedExampleChecksOutByHand) {
  std::ostringstream o;
  fpctl::print_frame_help(o);
  const std::string h = o.str();
  EXPECT_NE(h.find("polynomial 0x07"), std::string::npos);
  EXPECT_NE(h.find("initial\n               value 0"), std::string::npos) << h;
  for (const char* label : {"    request       ", "    reply PS_OK   "}) {
    const auto frame = hex_bytes(line_after(h, label));
    // The search starts at the frame's own label because the "crc per byte" label is looked up for
    // both examples; from the top of the text, the reply would be checked against the request's
    // steps.
    const auto steps = hex_bytes(line_after(h, "    crc per byte  ", h.find(label)));
    // Ten bytes is a frame without payload: 2 of header, 4 of address, 1 identifier, 2 of LEN and
    // 1 checksum. This keeps the indexes below in range.
    ASSERT_GE(frame.size(), 10u) << label;
    // One running value is listed per byte, except for the checksum, which is the last of these
    // values and is not fed in itself.
    ASSERT_EQ(steps.size(), frame.size() - 1) << label;
    uint8_t crc = 0;
    for (size_t i = 0; i + 1 < frame.size(); i++) {
      crc = crc8_by_hand(crc, frame[i]);
      EXPECT_EQ(steps[i], crc) << label << " byte " << i;
    }
    EXPECT_EQ(frame.back(), crc) << label;
    // The header, address and LEN are as the table says: LEN counts the payload and the checksum.
    EXPECT_EQ(frame[0], 0xef);
    EXPECT_EQ(frame[1], 0x01);
    // Nine bytes come before the part that LEN counts. For the request, 00 02 gives 2 + 9 = 11
    // bytes.
    EXPECT_EQ((frame[7] << 8 | frame[8]) + 9u, frame.size()) << label;
  }
  EXPECT_EQ(line_after(h, "    request       "), "ef 01 ff ff ff ff 01 00 02 23 | 1a");
  EXPECT_NE(h.find("no command turns it off"), std::string::npos);
  EXPECT_NE(h.find("numbers: decimal, or hexadecimal with 0x"), std::string::npos);
}

// What one command left behind: its exit code, the trace and log lines passed to the session's
// callbacks, and what it wrote to its two output streams.
struct Traced {
  int exit_code;
  std::vector<std::string> trace, log;
  std::string out, err;
};

// One command against a lock that writes LOG_TEXT on the line before each reply.
Traced traced(const std::vector<std::string>& args, std::optional<uint32_t> password, const std::string& log_text) {
  Traced t;
  // The reply to each frame is just its first payload byte and PS_OK, whatever the command. The
  // script ends once 500 ms pass without a frame, so finish() below returns soon after the command
  // is done.
  FakeLock lock([&](FakeLock& l) {
    while (auto f = l.next(500)) {
      const std::vector<uint8_t> text(log_text.begin(), log_text.end());
      l.send_bytes(text);
      l.send(PID_ACK, std::vector<uint8_t>{f->payload[0], PS_OK});
    }
  });
  fpctl::SessionOptions o;
  o.timeout = 400ms;
  fpctl::Session s(lock.client_line(), o, {}, [&](const std::string& l) { t.log.push_back(l); });
  s.set_trace([&](const std::string& l) { t.trace.push_back(l); });
  std::ostringstream out, err;
  fpctl::Cli cli{s, out, err, password};
  t.exit_code = fpctl::run_command(cli, args);
  lock.finish();
  t.out = out.str();
  t.err = err.str();
  return t;
}

TEST(FpctlTrace, EveryFrameBothWaysWithItsMeaningAndTheLogApart) {
  const auto t = traced({"hand-shake"}, std::nullopt, "[fsm:12] frame receive\r\n");
  EXPECT_EQ(t.exit_code, fpctl::kExitOk);
  ASSERT_EQ(t.trace.size(), 2u);
  EXPECT_EQ(t.trace[0], "> ef01 ffffffff 01 0002 23 1a  command HAND_SHAKE (address 0xFFFFFFFF, LEN 2, checksum 0x1a)");
  EXPECT_EQ(t.trace[1], "< ef01 ffffffff 07 0003 2300 66  reply to HAND_SHAKE: PS_OK (address 0xFFFFFFFF, LEN 3, checksum 0x66)");
  // The log text shares the line with the reply, yet must reach the log callback alone, without
  // its line ending, and leave the two trace lines untouched.
  EXPECT_EQ(t.log, std::vector<std::string>{"[fsm:12] frame receive"});
}

TEST(FpctlTrace, PasswordBytesAndTheirChecksumAreMasked) {
  // The password is sent in a VFY_PWD frame ahead of the command itself, so the first trace line
  // is the one to be masked. LEN 6 is the command byte, four password bytes and the checksum.
  const auto t = traced({"get-id-num"}, 0x12345678, "");
  ASSERT_GE(t.trace.size(), 2u);
  // The checksum is masked in both places it appears, because it depends on the password: with the
  // other bytes known, it would rule out all but one in 256 passwords.
  EXPECT_EQ(t.trace[0], "> ef01 ffffffff 01 0006 13******** **  command VFY_PWD ******** (address 0xFFFFFFFF, LEN 6, "
                        "checksum 0x**)");
  for (const auto& l : t.trace) EXPECT_EQ(l.find("12345678"), std::string::npos) << l;
}

TEST(FpctlTrace, DecodesEveryKindOfFrame) {
  using D = fpctl::Direction;
  struct Case {
    D dir;
    Frame frame;
    const char* meaning;
  };
  // Data packets and their acknowledgements begin with a two-byte packet number, which is left out
  // of the byte count: 00 03 1 2 3 is packet 3 with 3 bytes. The debug text is shown without its
  // first payload byte and without the line ending and zero at its end.
  const Case cases[] = {
      {D::from_lock, {0xFFFFFFFF, PID_ACK, {0x00, 0x20}}, "reply to a refused frame: PS_DEVICE_ADDR_ERR"},
      {D::from_lock, {0xFFFFFFFF, PID_ACK, {0x1d, 0x00, 0x00, 0x02}}, "reply to GET_ID_NUM: PS_OK 0002"},
      {D::from_lock, {0xFFFFFFFF, PID_DATA, {0x00, 0x03, 1, 2, 3}}, "data packet 3, 3 bytes"},
      {D::from_lock, {0xFFFFFFFF, PID_LAST_DATA, {0x00, 0x04, 9}}, "last data packet 4, 1 bytes"},
      {D::to_lock, {0xFFFFFFFF, PID_DATA_ACK, {0x00, 0x03, 0x00}}, "acknowledges packet 3: PS_OK"},
      {D::from_lock, {0xFFFFFFFF, PID_DEBUG_PRINT, {0x41, 'h', 'i', '\r', '\n', 0}}, "debug print \"hi\""},
      {D::to_lock, {0, PID_COMMAND, {0x0c, 0x00, 0x07}}, "command Delete_ID 0007"},
  };
  for (const auto& c : cases) {
    const auto line = fpctl::trace_frame(c.dir, c.frame);
    // The two blanks before and the "(address" after pin the whole meaning, so extra words on
    // either side fail the case too.
    EXPECT_NE(line.find(std::string("  ") + c.meaning + " (address"), std::string::npos) << line;
    EXPECT_EQ(line.substr(0, 2), c.dir == D::to_lock ? "> " : "< ") << line;
  }
  // Three bytes are too few for a frame, so they are shown as plain hex instead of being decoded.
  EXPECT_EQ(fpctl::trace_bytes(fpctl::Direction::to_lock, std::vector<uint8_t>{0xef, 0x01, 0x02}),
            "> ef0102  (not a frame)");
}

TEST(FpctlProgress, BytesRateAndTimeLeft) {
  struct Case {
    size_t done, total;
    double seconds;
    const char* text;
  };
  // In the third case 16384 bytes in 4 s make 4096 bytes/s, or 4.0 KiB/s, and the 49152 bytes left
  // take 12 s at that rate. The percentage is cut to a whole number: 4096 of 65536 is 6.25 and
  // shows as 6.
  const Case cases[] = {
      {0, 65536, 0.0, "flash dump: 0 of 65536 bytes (0 %)"},
      {4096, 65536, 0.5, "flash dump: 4096 of 65536 bytes (6 %)"},  // under a second: no rate yet
      {16384, 65536, 4.0, "flash dump: 16384 of 65536 bytes (25 %), 4.0 KiB/s, 12 s left"},
      {65536, 65536, 16.0, "flash dump: 65536 of 65536 bytes (100 %), 4.0 KiB/s, 0 s left"},
  };
  for (const auto& c : cases) EXPECT_EQ(fpctl::progress_text("flash dump", c.done, c.total, c.seconds), c.text);
}

// The flash dump draws its line only when told it is on a terminal.
std::string dump_err(bool progress) {
  // The script accepts the command, announces 6 bytes and sends them as two packets of three,
  // waiting for an answer after each. The progress line should therefore pass through 3 of 6 and
  // end at 6 of 6.
  FakeLock lock([](FakeLock& l) {
    auto f = l.next();
    if (!f) return;
    l.send(PID_ACK, std::vector<uint8_t>{f->payload[0], PS_OK});
    l.send(PID_COMMAND, std::vector<uint8_t>{DEBUG_UPLOAD, 0x00, 0x00, 0x06, 'F', 0});
    l.send(PID_DATA, std::vector<uint8_t>{0, 0, 1, 2, 3});
    if (!l.next()) return;
    l.send(PID_LAST_DATA, std::vector<uint8_t>{0, 1, 4, 5, 6});
    l.next();
  });
  fpctl::SessionOptions o;
  o.timeout = 400ms;
  fpctl::Session s(lock.client_line(), o);
  std::ostringstream out, err;
  fpctl::Cli cli{s, out, err, std::nullopt, progress};
  const auto file = testing::TempDir() + "/fpctl-dump.bin";
  EXPECT_EQ(fpctl::run_command(cli, {"debug-read-all-flash", file}), fpctl::kExitOk) << err.str();
  lock.finish();
  return err.str();
}

TEST(FpctlProgress, FlashDumpShowsItsLineOnATerminalOnly) {
  const auto shown = dump_err(true);
  // The return and the erase sequence redraw the line in place; the finished line ends in a
  // newline, so that later output does not overwrite it.
  EXPECT_NE(shown.find("\r\033[Kflash dump: 3 of 6 bytes (50 %)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\033[Kflash dump: 6 of 6 bytes (100 %)\n"), std::string::npos) << shown;
  EXPECT_EQ(dump_err(false), "");
}

}  // namespace
