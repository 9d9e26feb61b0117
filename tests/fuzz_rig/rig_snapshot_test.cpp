// A fuzz target's input after a fresh start of its rig and the same input after another one ran
// and the rig put the machine back: same trace, same flash after it. The fresh starts run in child
// processes forked before this one starts its rig. (The firmware's RAM after the input is not
// compared: the padding of the structures it copies holds whatever the stack held.)
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// X runs after Y; Y leaves the firmware's RAM changed, and the flash where flash is set.
struct Row {
  const char* x;
  const char* y;
  bool flash;
};

// Rows whose Y changes the flash, and ones whose Y leaves the fingerprint workflow in a state
// of its own (an enrolment begun, its configuration set) or the clock set.
const std::map<std::string, std::vector<Row>> kRows = {
    {"host_frame",
     {{"vfy_pwd", "set_pwd", true},
      {"get_sys_para", "set_sys_para", true},
      {"handshake", "set_addr", true},
      {"debug_get_para", "debug_print_en", true},
      {"factory_test", "two_bursts", true},
      {"enroll", "config_enroll", false},
      {"get_id_num", "enroll", false},
      {"read_board_cfg", "init_system", false}}},
    {"host_stream",
     {{"vfy_pwd_1", "set_pwd_1", true},
      {"get_sys_para_1", "set_sys_para_1", true},
      {"handshake_1", "set_addr_1", true},
      {"debug_get_para_1", "debug_print_en_1", true},
      {"get_id_num_1", "enroll_1", false}}},
    {"ble_write",
     {{"vfy_pwd", "factory_0", false},
      {"get_sys_para", "factory_3", false},
      {"factory_test", "factory_6", false},
      {"get_id_num", "factory_2", false},
      {"handshake", "empty_id", false}}},
    {"att_pdu",
     {{"reads", "writes_paired", true},
      {"discovery", "long_write_paired", true},
      {"writes", "reconnect_paired", true},
      {"others", "read_by_uuid", false},
      {"reconnect", "reads_paired", true}}},
    {"vornel_clear",
     {{"unlock", "mod_pwd_o", true},
      {"authenticate", "wr_factory_cfg", true},
      {"lock_state", "clear_records", true},
      {"record_num", "unlock", true},
      {"mod_pwd_n", "paired_no_token", true},
      {"enroll_cancel", "enroll", false},
      {"get_date", "set_date", false}}},
    {"zembra_frame",
     {{"unlock", "factory_reset", true},
      {"enrolled_num", "enroll", true},
      {"get_date", "set_date", true},
      {"ble_name", "mod_ble_name", true},
      {"unlock_record", "unlock", true},
      {"unpaired", "unlock_record", true}}},
};

std::vector<uint8_t> seed(const std::string& name) {
  std::ifstream in(std::string(RIG_CORPUS) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

fuzzrig::Outcome run(const std::vector<uint8_t>& input) {
  fuzzrig::keep_outcomes();
  LLVMFuzzerTestOneInput(input.data(), input.size());
  return fuzzrig::last_outcome();
}

std::string text(const fuzzrig::Outcome& o) {
  std::ostringstream s;
  s << o.flash << ' ' << o.ram << '\n';
  for (const std::string& line : o.trace) s << line << '\n';
  return s.str();
}

fuzzrig::Outcome parse(const std::string& t) {
  std::istringstream s(t);
  fuzzrig::Outcome o;
  s >> o.flash >> o.ram;
  s.ignore();
  for (std::string line; std::getline(s, line);) o.trace.push_back(line);
  return o;
}

// INPUT as the first input of a fresh rig, in a child process.
fuzzrig::Outcome fresh(const std::vector<uint8_t>& input) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string out = text(run(input));
    size_t at = 0;
    while (at < out.size()) {
      const ssize_t n = write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) _exit(1);
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's run";
  return parse(got);
}

TEST(RigSnapshot, InputAfterAnotherDoesWhatItDoesAfterAFreshStart) {
  const std::vector<Row>& rows = kRows.at(RIG_TARGET);
  // Every fresh start first, while this process has not started its rig.
  std::vector<fuzzrig::Outcome> first;
  for (const Row& r : rows) first.push_back(fresh(seed(r.x)));

  for (size_t i = 0; i < rows.size(); i++) {
    const Row& r = rows[i];
    SCOPED_TRACE(std::string(RIG_TARGET) + ": " + r.x + " after " + r.y);
    const fuzzrig::Outcome y = run(seed(r.y));
    const fuzzrig::Outcome& idle = fuzzrig::start_outcome();
    EXPECT_NE(y.ram, idle.ram) << "the input run before leaves nothing to put back";
    EXPECT_EQ(y.flash != idle.flash, r.flash) << "the input run before changes the flash";
    const fuzzrig::Outcome x = run(seed(r.x));
    EXPECT_FALSE(first[i].trace.empty());
    EXPECT_EQ(x.trace, first[i].trace);
    EXPECT_EQ(x.flash, first[i].flash);
  }
}

}  // namespace
