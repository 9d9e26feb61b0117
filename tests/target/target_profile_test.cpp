// locksim --target --profile: the callgrind file of a touch, read back by a parser of its own
// (and by callgrind_annotate where valgrind is installed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "child_process.h"

namespace {

struct Profile {
  uint64_t self_total = 0;
  std::map<std::string, uint64_t> self;
  std::map<std::pair<std::string, std::string>, uint64_t> calls, inclusive;  // (caller, callee)
};

// fn= opens a function; cost lines are "line Ir Cycles", a calls= line makes the next cost line
// the call's inclusive cost.
Profile read_profile(const std::string& path) {
  Profile p;
  std::ifstream in(path);
  std::string line, fn, cfn;
  uint64_t calls = 0;
  bool call_cost = false;
  while (std::getline(in, line)) {
    if (line.starts_with("fn=")) {
      fn = line.substr(3);
    } else if (line.starts_with("cfn=")) {
      cfn = line.substr(4);
    } else if (line.starts_with("calls=")) {
      calls = std::stoull(line.substr(6));
      call_cost = true;
    } else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) && !fn.empty()) {
      std::istringstream cost(line);
      uint64_t at = 0, ir = 0, cycles = 0;
      cost >> at >> ir >> cycles;
      EXPECT_EQ(ir, cycles) << line;
      if (call_cost) {
        p.calls[{fn, cfn}] += calls;
        p.inclusive[{fn, cfn}] += ir;
        call_cost = false;
      } else {
        p.self[fn] += ir;
        p.self_total += ir;
      }
    }
  }
  return p;
}

TEST(TargetProfile, ATouchsRoadAppearsWithItsCallersAndTheTotalsAreTheRunsInstructions) {
  flasher_test::ScratchDir dir;
  const std::string script = (dir / "touch.lsim").string(), out = (dir / "touch.callgrind").string();
  std::ofstream(script) << "wait 1\ntouch 8\nexpect motor unlock within 3\nwait 1\n";
  const flasher_test::RunResult r =
      flasher_test::run({LOCKSIM_PATH, "--target", LOCKFIRM_ELF, "--script", script, "--profile", out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(profile of (\d+) instructions)"))) << r.err;
  const uint64_t executed = std::stoull(m[1]);

  const Profile p = read_profile(out);
  EXPECT_GT(executed, 100000u);
  EXPECT_EQ(p.self_total, executed);
  // The touch's road: the edge interrupt's handler, the queued process on the lock task, the
  // idle state's authentication; a tail call (the task's dispatcher) shows as its caller's call.
  for (const auto& edge : std::vector<std::pair<std::string, std::string>>{
           {"gpioISR", "touch_callback"},
           {"oslock_task", "BSP_touch_process"},
           {"BSP_touch_process", "authentication_work"},
           {"main", "oslock_task"}})
    EXPECT_GE(p.calls.count(edge) ? p.calls.at(edge) : 0, 1u) << edge.first << " -> " << edge.second;
  // Interrupt handlers are roots: nothing calls them, and what they cost is not in the code
  // they interrupted.
  for (const auto& [edge, n] : p.calls) {
    EXPECT_NE(edge.second, "gpioISR") << edge.first;
    EXPECT_NE(edge.second, "timerISR") << edge.first;
  }
  // Functions of an anonymous namespace keep their names.
  EXPECT_TRUE(std::any_of(p.self.begin(), p.self.end(),
                          [](const auto& f) { return f.first.starts_with("(anonymous namespace)::"); }));
  EXPECT_FALSE(p.self.count("")) << "a function without a name";
  const uint64_t main_loop = p.inclusive.at({"main", "oslock_task"});
  EXPECT_LT(main_loop + p.self.at("timerISR"), executed);
  EXPECT_GE(p.inclusive.at({"oslock_task", "BSP_touch_process"}), p.inclusive.at({"BSP_touch_process", "authentication_work"}));

  if (access("/usr/bin/callgrind_annotate", X_OK) == 0) {
    const flasher_test::RunResult a = flasher_test::run({"/usr/bin/callgrind_annotate", out});
    EXPECT_EQ(a.exit_code, 0) << a.err;
    std::string total = std::to_string(executed);
    for (int i = static_cast<int>(total.size()) - 3; i > 0; i -= 3) total.insert(static_cast<size_t>(i), ",");
    EXPECT_NE(a.out.find(total + " (100.0%)"), std::string::npos) << a.out.substr(0, 2000);
  }
}

}  // namespace
