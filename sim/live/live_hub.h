// A running lock driven live: command lines from the control socket, the terminal and the web
// panel run one at a time, in the order they came, on the controller thread between the board's
// slices (a script, when there is one, goes on around them). Every trace line goes out to the
// channels as JSON; the panel also gets the parts' states.
#pragma once
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "lock_parts.h"
#include "pace.h"
#include "scenario.h"

namespace live {

class ControlSocket;
class PanelServer;
class Terminal;

struct LiveOptions {
  std::string control_path;  // --control PATH
  bool interactive = false;  // --interactive
  int panel_port = -1;       // --panel PORT; -1: none
};

class LiveHub {
 public:
  using Reply = std::function<void(const std::string&)>;
  // How far back a live check may look, at most, in trace lines: the store holds no more for it.
  static constexpr size_t kHoldLines = 100000;
  static constexpr auto kStateEvery = std::chrono::milliseconds(40);

  // RUNNER paces the live commands' time as the script's (locksim's real-time runner).
  LiveHub(sim::Board& board, sim::Scenario::Runner runner);
  ~LiveHub();
  LiveHub(const LiveHub&) = delete;
  LiveHub& operator=(const LiveHub&) = delete;

  bool start(const LiveOptions& options, std::string* error);  // opens the channels asked for
  bool active() const { return control_ || terminal_ || panel_; }
  int panel_port() const;

  // A command line from any thread; its reply ("ok", "error: ...", "failed: ...") goes to REPLY.
  void submit(std::string line, Reply reply);
  // From the runner, between slices: serves the channels and runs the next queued command (none
  // while one is running: its own slices come through here too).
  void serve();
  // Every trace line, as it is made.
  void trace_line(const std::string& line);
  // Output to standard output, kept clear of the prompt.
  void print(const std::function<void()>& output);
  // Where the trace's printer writes: standard output, or with a terminal a buffer that
  // flush_output() hands to it after each line, so only lines printed redraw the prompt.
  std::FILE* output();
  void flush_output();

  Pace& pace() { return pace_; }
  // The terminal's input ended (Ctrl-D, or the end of a pipe) and what it sent has run: without
  // a script, locksim ends.
  bool finished() const;

 private:
  struct Pending {
    std::string line;
    Reply reply;
  };
  std::string run(const std::string& line);
  bool run_own(const std::string& line, std::string* reply);
  void send_state();

  sim::Board& board_;
  std::ostringstream errors_;  // the live checks' failure reports
  sim::Scenario scenario_;
  LockParts parts_;
  Pace pace_;
  std::unique_ptr<ControlSocket> control_;
  std::unique_ptr<Terminal> terminal_;
  std::unique_ptr<PanelServer> panel_;
  mutable std::mutex inbox_m_;
  std::deque<Pending> inbox_;  // from any thread
  std::deque<Pending> queue_;  // taken in order, controller thread
  bool running_ = false;
  size_t hold_ = sim::Trace::kNothing;  // start of the latest live input
  std::chrono::steady_clock::time_point state_sent_;
  std::FILE* held_ = nullptr;  // the printer's buffer (open_memstream)
  char* held_text_ = nullptr;
  size_t held_size_ = 0;
};

}  // namespace live
