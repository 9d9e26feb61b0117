// fpctl's commands against a scripted lock: requests as the lock expects them, replies decoded,
// statuses by name and exit status, the password verified first and never shown.
#include <gtest/gtest.h>

#include <sstream>

#include "fake_lock.h"
#include "host_commands.h"
#include "protocol_names.h"

namespace {

using fpctl::Frame;
using fpctl_test::FakeLock;
using namespace std::chrono_literals;

// What one command left behind: its exit status, its two output streams, and the frames that
// reached the lock in order of arrival. An empty requests list is how the tests prove that a
// command was refused before sending.
struct Run {
  int exit_code;
  std::string out, err;
  std::vector<Frame> requests;
};

// Runs one fpctl command; `answer` gives the lock's reply frames for each request it sees.
Run run(const std::vector<std::string>& args, std::function<std::vector<std::pair<uint8_t, std::vector<uint8_t>>>(const Frame&)> answer,
        std::optional<uint32_t> password = std::nullopt) {
  Run r;
  FakeLock lock([&](FakeLock& l) {
    // The script answers while run_command waits on the same line. It records each request before
    // replying, and the loop ends once next() gives no further frame.
    while (auto f = l.next(700)) {
      r.requests.push_back(*f);
      for (const auto& [pid, payload] : answer(*f)) l.send(pid, payload);
    }
  });
  fpctl::SessionOptions o;
  o.timeout = 500ms;
  // Debug text goes straight into r.out, while the command's own output is collected in a separate
  // stream and appended afterwards. Debug lines therefore come first in r.out, whatever the real
  // order was.
  fpctl::Session s(lock.client_line(), o, [&](const std::string& t) { r.out += "debug: " + t + "\n"; });
  std::ostringstream out, err;
  fpctl::Cli cli{s, out, err, password};
  r.exit_code = fpctl::run_command(cli, args);
  // The script writes to r.requests, so it has to be finished before the result is handed back.
  lock.finish();
  r.out += out.str();
  r.err = err.str();
  return r;
}

// A single acknowledge frame. In the payloads used here the first byte is the command code and the
// second the status; any data follows.
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> ack(std::vector<uint8_t> payload) {
  return {{PID_ACK, std::move(payload)}};
}

TEST(FpctlCommands, NamesFoldCaseAndSeparators) {
  EXPECT_EQ(fpctl::command_by_name("hand-shake"), 0x23);
  EXPECT_EQ(fpctl::command_by_name("HANDSHAKE"), 0x23);
  EXPECT_EQ(fpctl::command_by_name("delete_multi_id"), 0x1c);
  EXPECT_FALSE(fpctl::command_by_name("frobnicate"));
  EXPECT_EQ(fpctl::status_name(0x21), "PS_MUST_VERIFY_PWD");
  EXPECT_EQ(fpctl::status_name(0x5c), "PS_UNKNOWN_0x5c");
  // The second argument is the largest value allowed: 0x1F fits under 0xFF, 256 does not. A sign
  // or trailing characters also make the number invalid.
  EXPECT_EQ(fpctl::parse_number("0x1F", 0xFF), 0x1Fu);
  EXPECT_FALSE(fpctl::parse_number("256", 0xFF));
  EXPECT_FALSE(fpctl::parse_number("-1"));
  EXPECT_FALSE(fpctl::parse_number("12x"));
}

TEST(FpctlCommands, StatusOtherThanOkIsNamedAndFails) {
  // The reply carries 0x13, the code of the password command, although 0x23 was sent. The status
  // must still be reported as this command's outcome.
  auto r = run({"hand-shake"}, [](const Frame&) { return ack({0x13, 0x21}); });
  EXPECT_EQ(r.exit_code, fpctl::kExitStatus);
  EXPECT_NE(r.err.find("PS_MUST_VERIFY_PWD (0x21)"), std::string::npos) << r.err;

  auto ok = run({"handshake"}, [](const Frame&) { return ack({0x23, 0x00}); });
  EXPECT_EQ(ok.exit_code, fpctl::kExitOk);
  ASSERT_EQ(ok.requests.size(), 1u);
  EXPECT_EQ(ok.requests[0].pid, PID_COMMAND);
  EXPECT_EQ(ok.requests[0].address, 0xFFFFFFFFu);
  EXPECT_EQ(ok.requests[0].payload, std::vector<uint8_t>{0x23});
}

TEST(FpctlCommands, NoReplyIsItsOwnExitStatus) {
  auto r = run({"get-id-num"}, [](const Frame&) { return std::vector<std::pair<uint8_t, std::vector<uint8_t>>>{}; });
  EXPECT_EQ(r.exit_code, fpctl::kExitNoReply);
}

// With a password set, the first request is the verification and the real command follows only if
// that succeeds. The lambda tells the two apart by the command byte.
TEST(FpctlCommands, PasswordIsVerifiedFirstAndNeverShown) {
  constexpr uint32_t kPwd = 0x5EC12E7A;
  auto r = run({"get-id-num"},
               [](const Frame& f) {
                 if (f.payload[0] == VFY_PWD) return ack({0x13, 0x00});
                 return ack({0x1d, 0x00, 0x00, 0x03});
               },
               kPwd);
  EXPECT_EQ(r.exit_code, fpctl::kExitOk) << r.err;
  ASSERT_EQ(r.requests.size(), 2u);
  // The password travels high byte first behind the command code 0x13.
  EXPECT_EQ(r.requests[0].payload, (std::vector<uint8_t>{0x13, 0x5E, 0xC1, 0x2E, 0x7A}));
  EXPECT_EQ(r.out, "enrolled: 3\n");

  auto wrong = run({"get-id-num"}, [](const Frame&) { return ack({0x13, 0x13}); }, kPwd);
  EXPECT_EQ(wrong.exit_code, fpctl::kExitStatus);
  // The refused password ends the run, so get-id-num itself is not sent.
  EXPECT_EQ(wrong.requests.size(), 1u);
  EXPECT_NE(wrong.err.find("PS_INVALID_PASSWORD"), std::string::npos);
  // Looks for the password in both streams of both runs, as lower-case hex, upper-case hex and
  // decimal.
  for (const auto& text : {r.out + r.err, wrong.out + wrong.err}) {
    EXPECT_EQ(text.find("5ec12e7a"), std::string::npos);
    EXPECT_EQ(text.find("5EC12E7A"), std::string::npos);
    EXPECT_EQ(text.find(std::to_string(kPwd)), std::string::npos);
  }
}

TEST(FpctlCommands, SystemParametersAndIdListDecoded) {
  auto sys = run({"get-sys-para"}, [](const Frame&) {
    // After code and status come eight version bytes, the index 0x0102 = 258, a four-byte address,
    // then one byte each for packet size, baud and protocol. The coded sizes are shown with their
    // meaning: 2 as 128 bytes, 6 as 57600 bit/s.
    return ack({0x0f, 0x00, 1, 8, 1, 1, 1, 2, 0, 1, 0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 2, 6, 1});
  });
  EXPECT_EQ(sys.exit_code, fpctl::kExitOk);
  EXPECT_EQ(sys.out,
            "version: 1.8.1.1.1.2.0.1\nindex: 258\naddress: 0xFFFFFFFF\npacket size: 2 (128 bytes)\n"
            "baud: 6 (57600 bit/s)\nprotocol: 1 (PROTOCOL_QUORVEX)\n");

  // One bit per id, lowest bit first: 0b00001001 gives ids 0 and 3, and bit 6 of the second byte
  // gives 8 + 6 = 14. Resized to 34, the payload holds 32 bitmap bytes, so a page covers 256 ids.
  std::vector<uint8_t> list{0x1f, 0x00, 0b00001001, 0b01000000};
  list.resize(34);
  auto ids = run({"get-id-list"}, [&](const Frame&) { return ack(list); });
  EXPECT_EQ(ids.out, "ids: 0 3 14\n");
  EXPECT_EQ(ids.requests[0].payload, (std::vector<uint8_t>{0x1f, 0x00}));
  list[0] = 0x1f;
  // The same bitmap on page 1 is shifted by 256: 0, 3 and 14 become 256, 259 and 270. Without an
  // argument the request asks for page 0.
  auto page1 = run({"get-id-list", "1"}, [&](const Frame&) { return ack(list); });
  EXPECT_EQ(page1.out, "ids: 256 259 270\n");
}

TEST(FpctlCommands, EnrolmentShowsProgressToTheEnd) {
  auto r = run({"enroll", "14"}, [](const Frame&) {
    // 0x33 opens the enrolment, and each 0x25 reports one accepted placement. Only three of them
    // arrive for four placements, because the closing 0x00 stands for the last one as well.
    return std::vector<std::pair<uint8_t, std::vector<uint8_t>>>{{PID_ACK, {0x01, 0x33}},
                                                                 {PID_ACK, {0x01, 0x25}},
                                                                 {PID_ACK, {0x01, 0x25}},
                                                                 {PID_ACK, {0x01, 0x25}},
                                                                 {PID_ACK, {0x01, 0x00}}};
  });
  EXPECT_EQ(r.exit_code, fpctl::kExitOk);
  EXPECT_EQ(r.requests[0].payload, (std::vector<uint8_t>{0x01, 0x00, 0x0e}));
  EXPECT_EQ(r.out,
            "enrolling id 14: place the finger 4 times\nplacement 1 of 4 accepted\nplacement 2 of 4 accepted\n"
            "placement 3 of 4 accepted\nplacement 4 of 4 accepted\nenrolled id 14\n");

  // An id the lock has no room for is refused before anything goes out or a finger is asked for.
  for (const char* id : {"15", "99"}) {
    // The scripted lock would accept the request, so the empty requests list shows that the client
    // itself refused the id.
    auto over = run({"enroll", id}, [](const Frame&) { return ack({0x01, 0x33}); });
    EXPECT_EQ(over.exit_code, fpctl::kExitUsage) << id;
    EXPECT_TRUE(over.requests.empty()) << id;
    EXPECT_EQ(over.out, "") << id;
    EXPECT_NE(over.err.find("id " + std::string(id) + " is out of range (0-14)"), std::string::npos) << over.err;
  }

  // The lock stops an enrolment at its time limit and says so: that status is the outcome.
  auto stopped = run({"config-enroll", "3", "2", "10"}, [](const Frame&) {
    return std::vector<std::pair<uint8_t, std::vector<uint8_t>>>{
        {PID_ACK, {0x24, 0x33}}, {PID_ACK, {0x24, 0x25}}, {PID_ACK, {0x24, 0x26}}};
  });
  EXPECT_EQ(stopped.exit_code, fpctl::kExitStatus);
  // The time-out reply does not count as a placement, so the progress stops at 1 of 2.
  EXPECT_EQ(stopped.out, "enrolling id 3: place the finger 2 times\nplacement 1 of 2 accepted\n");
  EXPECT_NE(stopped.err.find("PS_TIMEOUT"), std::string::npos) << stopped.err;
}

// Every command naming fingerprint ids refuses one outside the store (0-14) before sending;
// the edges of the range go out.
TEST(FpctlCommands, OutOfRangeIdsAreUsageErrorsAndNothingIsSent) {
  // delete-multi-id takes a first id and a count. 10 with 6 reaches 15, and the message names that
  // last id; 10 with 5 ends at 14 and passes. A first id of 15 is refused even with a count of 0.
  struct Case {
    std::vector<std::string> args;
    const char* named;  // the id the message names; null: in range, sent
  } cases[] = {
      {{"Delete_ID", "15"}, "15"},          {{"Delete_ID", "16"}, "16"},
      {{"Delete_ID", "300"}, "300"},        {{"delete-multi-id", "10", "6"}, "15"},
      {{"delete-multi-id", "15", "0"}, "15"}, {{"debug-enroll-after-download", "20"}, "20"},
      {{"Delete_ID", "14"}, nullptr},       {{"delete-multi-id", "10", "5"}, nullptr},
  };
  for (const Case& c : cases) {
    const std::string name = c.args[0] + " " + c.args[1];
    // Echoes the command code with status 0, so whatever is sent succeeds and a usage error can
    // only come from the client's own check.
    auto r = run(c.args, [](const Frame& f) { return ack({f.payload[0], 0x00}); });
    if (!c.named) {
      EXPECT_EQ(r.exit_code, fpctl::kExitOk) << name;
      EXPECT_EQ(r.requests.size(), 1u) << name;
      continue;
    }
    EXPECT_EQ(r.exit_code, fpctl::kExitUsage) << name;
    EXPECT_TRUE(r.requests.empty()) << name;
    EXPECT_NE(r.err.find("id " + std::string(c.named) + " is out of range (0-14)"), std::string::npos) << r.err;
  }
}

// The search's final reply: the matched id and score, a status by name, or silence when no
// time-out reply was asked for.
TEST(FpctlCommands, SearchWaitsForItsResult) {
  using Replies = std::vector<std::pair<uint8_t, std::vector<uint8_t>>>;
  // The 0x33 reply only says that the search has begun; the outcome comes in the next one. There,
  // id and score are two bytes each, high byte first: 01 02 00 40 reads as id 258 and score 64.
  // For config-match the seconds land in request byte 5 and the second argument in byte 6. With
  // only the first reply sent, the run ends with "no finger within 1 s".
  struct Case {
    std::vector<std::string> args;
    std::vector<uint8_t> request;
    Replies replies;
    int exit_code;
    std::string out, err;
  } cases[] = {
      {{"serach"}, {0x04}, {{PID_ACK, {0x04, 0x33, 0, 0}}, {PID_ACK, {0x04, 0x00, 0x01, 0x02, 0x00, 0x40}}}, 0,
       "place a finger (30 s)\nmatched id 258 (score 64)\n", ""},
      {{"search"}, {0x04}, {{PID_ACK, {0x04, 0x33, 0, 0}}, {PID_ACK, {0x04, 0x09, 0xff, 0xff, 0, 0}}}, 1,
       "place a finger (30 s)\n", "fpctl: SERACH: PS_NOT_SEARCHED"},
      {{"config-match", "5"}, {0x25, 0, 0, 0, 0, 5, 0},
       {{PID_ACK, {0x25, 0x33, 0, 0, 0, 0}}, {PID_ACK, {0x25, 0x26, 0xff, 0xff, 0, 0}}}, 1, "place a finger (5 s)\n",
       "fpctl: CONFIG_MATCH: PS_TIMEOUT"},
      {{"config-match", "1"}, {0x25, 0, 0, 0, 0, 1, 0}, {{PID_ACK, {0x25, 0x33, 0, 0, 0, 0}}}, 1,
       "place a finger (1 s)\n", "fpctl: CONFIG_MATCH: no finger within 1 s"},
      {{"config-match", "0", "1"}, {0x25, 0, 0, 0, 0, 0, 1},
       {{PID_ACK, {0x25, 0x33, 0, 0, 0, 0}}, {PID_ACK, {0x25, 0x00, 0x00, 0x07, 0, 0}}}, 0,
       "place a finger (no time limit)\nmatched id 7 (score 0)\n", ""},
  };
  for (const auto& c : cases) {
    auto r = run(c.args, [&](const Frame&) { return c.replies; });
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << " " << r.err;
    ASSERT_FALSE(r.requests.empty());
    EXPECT_EQ(r.requests[0].payload, c.request);
    EXPECT_EQ(r.out, c.out);
    // Matched on its beginning only, so text after the expected words does not matter.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
  }
}

TEST(FpctlCommands, BoardConfigurationFieldByField) {
  // The configuration comes as three frames, each with the command code, a group number and eight
  // data bytes. Most fields take one byte, but wait takes two: 0x12 0x34 is shown as 4660. The
  // last group has four fields and is padded with zeros.
  std::vector<uint8_t> groups[3] = {{0x37, 0, 1, 2, 3, 4, 5, 6, 7, 8},
                                    {0x37, 1, 9, 10, 0x12, 0x34, 11, 12, 13, 14},
                                    {0x37, 2, 15, 16, 17, 18, 0, 0, 0, 0}};
  auto answer = [&](const Frame& f) {
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
    // One read request is answered by all three groups, one write by a single acknowledge.
    if (f.payload[0] == 0x37)
      for (auto& g : groups) out.push_back({PID_ACK, g});
    if (f.payload[0] == 0x38) out.push_back({PID_ACK, {0x38, 0x00}});
    return out;
  };
  auto read = run({"read-board-cfg"}, answer);
  EXPECT_EQ(read.exit_code, fpctl::kExitOk);
  EXPECT_NE(read.out.find("policy: 1\nver: 2\n"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("delay: 10\nwait: 4660\nroll: 11\n"), std::string::npos);
  EXPECT_NE(read.out.find("bfreq: 18\n"), std::string::npos);

  // Fields set by name reach the lock as whole groups, the other fields as they were.
  auto write = run({"write-board-cfg", "wait=0x0102", "light=99"}, answer);
  EXPECT_EQ(write.exit_code, fpctl::kExitOk) << write.err;
  // One read and two writes: the current values are fetched first, and only the groups holding a
  // changed field go back. Group 0 has none and is not written.
  ASSERT_EQ(write.requests.size(), 3u);
  EXPECT_EQ(write.requests[1].payload, (std::vector<uint8_t>{0x38, 1, 9, 10, 0x01, 0x02, 11, 12, 13, 14}));
  // light is the second field of group 2, so 16 becomes 99. The four padding bytes of the reply
  // are not sent back.
  EXPECT_EQ(write.requests[2].payload, (std::vector<uint8_t>{0x38, 2, 15, 99, 17, 18}));

  auto bad = run({"write-board-cfg", "colour=3"}, answer);
  EXPECT_EQ(bad.exit_code, fpctl::kExitUsage);
  // An unknown field name is caught before even the read goes out.
  EXPECT_TRUE(bad.requests.empty());
}

TEST(FpctlCommands, DebugPrintFramesShowAsText) {
  auto r = run({"debug-test-button3"}, [](const Frame&) {
    std::vector<uint8_t> text(254, 0);
    const std::string line = "[fsmTestButton3:9] ---> FID 0\r\n";
    text[0] = 0x41;
    std::copy(line.begin(), line.end(), text.begin() + 1);
    // The debug frame arrives ahead of the acknowledge and must not be taken for the command's
    // reply; it goes to the debug callback, and the command still ends on PS_OK.
    return std::vector<std::pair<uint8_t, std::vector<uint8_t>>>{{PID_DEBUG_PRINT, text},
                                                                 {PID_ACK, {0x57, 0x00}}};
  });
  EXPECT_EQ(r.exit_code, fpctl::kExitOk);
  EXPECT_EQ(r.out, "debug: [fsmTestButton3:9] ---> FID 0\nPS_OK\n");
}

TEST(FpctlCommands, RawFrameGoesOutAsGiven) {
  // A whole frame keeps its own address and identifier, even one the lock will refuse.
  const auto frame = fpctl::build_frame(0x00000000, PID_ACK, std::vector<uint8_t>{0x23, 0x00});
  auto r = run({"raw", fpctl::to_hex(frame)}, [](const Frame& f) {
    // Answers 0x29 only if the identifier arrived unchanged, so the PS_PID_ERR below also proves
    // that the frame was not wrapped again.
    return ack({0x00, f.pid == PID_ACK ? uint8_t{0x29} : uint8_t{0x00}});
  });
  EXPECT_EQ(r.exit_code, fpctl::kExitStatus);
  ASSERT_EQ(r.requests.size(), 1u);
  // Other commands here go out with address 0xFFFFFFFF; zero shows that the frame's own address
  // was kept.
  EXPECT_EQ(r.requests[0].address, 0u);
  EXPECT_EQ(r.requests[0].pid, PID_ACK);
  EXPECT_NE(r.err.find("PS_PID_ERR"), std::string::npos);

  auto framed = run({"raw", "1d"}, [](const Frame&) { return ack({0x1d, 0x00, 0x00, 0x02}); });
  EXPECT_EQ(framed.exit_code, fpctl::kExitOk);
  ASSERT_EQ(framed.requests.size(), 1u);
  // Hex that is not a whole frame is taken as a payload, and the client builds the frame around
  // it.
  EXPECT_EQ(framed.requests[0].payload, std::vector<uint8_t>{0x1d});
  EXPECT_NE(framed.out.find("pid 0x07: 1d000002 (GET_ID_NUM PS_OK)\nstatus: PS_OK (0x00)\n"), std::string::npos)
      << framed.out;

  // A command answered PS_RESPONSE first: its outcome is the last reply, named by its command.
  auto later = run({"raw", "01000f"}, [](const Frame&) {
    // 01000f asks to enrol id 15, which the enroll command would refuse; raw sends it and leaves
    // the verdict to the lock. The 0x33 is not the end, so the client reads on to 0x0b.
    return std::vector<std::pair<uint8_t, std::vector<uint8_t>>>{{PID_ACK, {0x01, 0x33}}, {PID_ACK, {0x01, 0x0b}}};
  });
  EXPECT_EQ(later.exit_code, fpctl::kExitStatus);
  EXPECT_NE(later.out.find("status: PS_ADDRESS_OVER (0x0b)\n"), std::string::npos) << later.out;
  EXPECT_NE(later.err.find("fpctl: ENROLL: PS_ADDRESS_OVER"), std::string::npos) << later.err;
}

TEST(FpctlCommands, HelpDescribesEachCommand) {
  std::ostringstream help;
  fpctl::print_command_help(help);
  const std::string h = help.str();
  EXPECT_NE(h.find("  UPLOAD_IMAGE KIND FILE\n      fetch an image"), std::string::npos) << h;
  EXPECT_NE(h.find("KIND 1-6 selects the engine's image 2, 0, 1, 4, 5 or 6"), std::string::npos) << h;
  EXPECT_NE(h.find("(alias: search)"), std::string::npos) << h;
  // Every command line of the list is followed by its description.
  std::istringstream lines(h);
  std::string line, previous;
  while (std::getline(lines, line)) {
    // rfind with position 0 tests how a line starts. Two spaces but not six mark a command line,
    // and the line after it must be indented by six. previous starts out empty, so the first line
    // has nothing to satisfy.
    if (previous.rfind("  ", 0) == 0 && previous.rfind("      ", 0) != 0) {
      EXPECT_EQ(line.rfind("      ", 0), 0u) << "no description after '" << previous << "'";
    }
    previous = line;
  }
}

}  // namespace
