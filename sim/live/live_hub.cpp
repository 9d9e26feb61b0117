/*
 * Joins the control socket, terminal and web panel to one board. Lines from any thread enter
 * inbox_ through submit(); serve(), on the controller thread, moves them to queue_ and runs one
 * per call, except those marked at_once, which run on arrival. run() tries the hub's own commands
 * first, then the script's. A running command's slices call serve() again, and running_ keeps a
 * second queued command from starting inside it. In the other direction, trace_line() updates the
 * parts and passes each event on as JSON.
 */
#include "live_hub.h"

#include <cstdlib>
#include <iostream>
#include <regex>
#include <thread>

#include "board.h"
#include "control_socket.h"
#include "panel_server.h"
#include "terminal.h"
#include "trace_view.h"

namespace live {
namespace {

// The commands of a live session beside the script's: the pace, the supply, the strap.
struct OwnCommand {
  const char* name;
  const char* usage;
  bool at_once;  // runs even while another command runs (so a pause can be lifted)
};
constexpr OwnCommand kOwnCommands[] = {
    {"speed", "speed X (0 pauses, 1 real time, up to 100 times faster)", true},
    {"power", "power off|on", false},
    {"strap", "strap high|low (read at the next power-up)", false},
    {"help", "help", true},
};

std::string first_word(const std::string& line) {
  const size_t start = line.find_first_not_of(" \t\r");
  if (start == std::string::npos) return "";
  // With no blank after the word, npos minus start still exceeds what is left, so substr() takes
  // the rest.
  return line.substr(start, line.find_first_of(" \t\r", start) - start);
}

const OwnCommand* own_command(const std::string& line) {
  const std::string word = first_word(line);
  for (const auto& c : kOwnCommands)
    if (word == c.name) return &c;
  return nullptr;
}

// Whether a script line is an input (whose checks look back to its start): the command table's word.
bool is_input(const std::string& line) {
  // A table name may hold several words: the line's first word has to equal the whole name or its
  // first word, and the first such entry decides.
  const std::string word = first_word(line);
  for (const auto& c : sim::Scenario::commands())
    if (word == c.name || std::string(c.name).rfind(word + " ", 0) == 0) return c.role == sim::ScriptRole::input;
  return false;
}

// Indent -1 keeps the JSON on one line, as the line-based socket needs; the replace handler stops
// dump() from throwing on invalid UTF-8.
std::string to_json(const nlohmann::ordered_json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

LiveHub::LiveHub(sim::Board& board, sim::Scenario::Runner runner)
    : board_(board), scenario_(board, errors_, std::move(runner)), parts_(board) {}

LiveHub::~LiveHub() {
  panel_.reset();  // its threads may still hand in a line until it stops
  terminal_.reset();
  // fclose() may still update the buffer pointer, so the buffer is freed only after it.
  if (held_) std::fclose(held_);
  std::free(held_text_);
}

bool LiveHub::start(const LiveOptions& options, std::string* error) {
  auto submit = [this](std::string line, Reply reply) { this->submit(std::move(line), std::move(reply)); };
  if (!options.control_path.empty()) {
    control_ = std::make_unique<ControlSocket>(submit);
    if (!control_->listen(options.control_path, error)) return *error = "--control: " + *error, false;
  }
  if (options.panel_port >= 0) {
    panel_ = std::make_unique<PanelServer>(submit);
    if (!panel_->start(options.panel_port, error)) return *error = "--panel: " + *error, false;
    std::cerr << "locksim: panel at http://127.0.0.1:" << panel_->port() << "/" << std::endl;
  }
  if (options.interactive) {
    terminal_ = std::make_unique<Terminal>([this](std::string line) {
      this->submit(std::move(line), [this](const std::string& reply) {
        // A plain "ok" is not shown at the prompt, though the other channels do receive it.
        if (reply != "ok") print([&reply] { std::cout << reply << std::endl; });
      });
    });
  }
  return true;
}

int LiveHub::panel_port() const { return panel_ ? panel_->port() : -1; }

bool LiveHub::finished() const {
  if (!terminal_ || !terminal_->closed() || running_ || !queue_.empty()) return false;
  // Only the inbox is shared with other threads; running_ and queue_ belong to the controller
  // thread and need no lock.
  std::lock_guard lk(inbox_m_);
  return inbox_.empty();
}

// Only queues the line. REPLY runs later, inside serve(), so it must not refer to anything that
// may be gone by then.
void LiveHub::submit(std::string line, Reply reply) {
  std::lock_guard lk(inbox_m_);
  inbox_.push_back({std::move(line), std::move(reply)});
}

void LiveHub::print(const std::function<void()>& output) {
  if (terminal_)
    terminal_->print(output);
  else
    output();
}

std::FILE* LiveHub::output() {
  if (!terminal_) return stdout;
  if (!held_) held_ = open_memstream(&held_text_, &held_size_);
  return held_ ? held_ : stdout;
}

void LiveHub::flush_output() {
  if (!held_) return;
  // held_text_ and held_size_ are only up to date after a flush.
  std::fflush(held_);
  if (held_size_ == 0) return;
  const std::string text(held_text_, held_size_);
  std::fseek(held_, 0, SEEK_SET);  // the size follows the position at the next flush
  print([&text] { std::fwrite(text.data(), 1, text.size(), stdout); });
}

void LiveHub::serve() {
  if (control_) control_->poll();
  if (terminal_) terminal_->poll();
  {
    std::deque<Pending> arrived;
    {
      std::lock_guard lk(inbox_m_);
      // Swapped out under the lock and handled outside it: a command or reply may take long or
      // submit again, and the mutex is not recursive.
      arrived.swap(inbox_);
    }
    for (auto& p : arrived) {
      // These overtake the queue, even during a running command. run() hands them to run_own() and
      // returns, so they leave the running command's errors_ and trace marks alone.
      const OwnCommand* own = own_command(p.line);
      if (own && own->at_once)
        p.reply(run(p.line));
      else
        queue_.push_back(std::move(p));
    }
  }
  // Moves the hold forward when it lies too far back: with 250000 lines and a hold at 100000, the
  // gap of 150000 exceeds kHoldLines and the hold becomes 150000. min() keeps a hold beyond the
  // count from wrapping the subtraction.
  if (board_.trace().count() - std::min(hold_, board_.trace().count()) > kHoldLines) {
    hold_ = board_.trace().count() - kHoldLines;
    board_.trace().hold_from(hold_);
  }
  if (panel_ && std::chrono::steady_clock::now() - state_sent_ >= kStateEvery) send_state();
  if (running_ || queue_.empty()) return;
  Pending next = std::move(queue_.front());
  queue_.pop_front();
  running_ = true;
  const std::string reply = run(next.line);
  running_ = false;
  next.reply(reply);
  // Shows the command's effect at once instead of waiting for kStateEvery.
  if (panel_) send_state();
  if (control_) control_->poll();  // the reply goes out now, not a slice later
}

// A live check looks back to the latest live input, wherever the script's own mark stands: the
// store keeps both while the line runs, the script's mark is put back after it.
std::string LiveHub::run(const std::string& line) {
  std::string reply;
  if (run_own(line, &reply)) return reply;
  sim::Trace& trace = board_.trace();
  // Set before the line runs, so the trace the input itself causes is in view. Other lines leave
  // it, so several checks after one input look back to the same place.
  if (is_input(line)) hold_ = trace.count();
  const size_t script_mark = trace.needed_from();
  trace.hold_from(std::min(script_mark, hold_));
  // Clears the reports of earlier lines; otherwise the search below could return an old failure.
  errors_.str("");
  std::string usage;
  const bool held = scenario_.run_line(line, &usage);
  trace.need_from(script_mark);
  trace.hold_from(hold_);
  if (first_word(line) == "reset") parts_.set_powered(true);
  if (!usage.empty()) return "error: " + usage;
  if (held) return "ok";
  // "script:3: expected /x/ within 5 s", then the last trace lines: that line, without its place.
  static const std::regex placed(R"(^[^:]*:\d+: (.*)$)");
  std::istringstream in(errors_.str());
  std::smatch m;
  // The first report that has a place and is no "fault: " line becomes the reply, here "failed:
  // expected /x/ within 5 s". If none fits, the reply is a bare "failed".
  for (std::string l; std::getline(in, l);)
    if (std::regex_match(l, m, placed) && m[1].str().rfind("fault: ", 0) != 0) return "failed: " + m[1].str();
  return "failed";
}

// Returns true whenever the line was one of the hub's own, errors included, with *reply set; false
// leaves the line to the script.
bool LiveHub::run_own(const std::string& line, std::string* reply) {
  const OwnCommand* own = own_command(line);
  if (!own) return false;
  const std::string name = own->name;
  // The first match of the name is the command word itself, so for "speed 10" the arguments are "
  // 10".
  sim::ScriptArgs args(name, line.substr(line.find(name) + name.size()));
  try {
    if (name == "speed") {
      const double s = args.seconds("a speed");
      // done() comes before the change in each branch, so a line with arguments left over alters
      // nothing.
      args.done();
      if (s > Pace::kMaxSpeed) throw sim::ScriptError("speed is at most " + std::to_string(int(Pace::kMaxSpeed)));
      pace_.set_speed(s, board_.now_ns());
    } else if (name == "power") {
      const std::string v = args.word("off or on");
      args.done();
      if (v != "off" && v != "on") throw sim::ScriptError("power takes off or on, not '" + v + "'");
      // Asking for the state the supply is already in does nothing and still answers "ok".
      if (v == "off" && parts_.powered()) {
        board_.power_cycle();
        board_.note("power off");
        parts_.set_powered(false);
      } else if (v == "on" && !parts_.powered()) {
        board_.note("power on");
        std::string err;
        parts_.set_powered(true);
        if (!board_.power_on(&err)) return *reply = "failed: power-on failed: " + err, true;
      }
    } else if (name == "strap") {
      const std::string v = args.word("high or low");
      args.done();
      if (v != "high" && v != "low") throw sim::ScriptError("strap takes high or low, not '" + v + "'");
      board_.set_strap(v == "high");
    } else {
      // Reached by "help", the one name without a branch. A new entry in kOwnCommands needs its
      // own branch above, or it would print this list.
      std::string all;
      for (const auto& c : sim::Scenario::commands()) all += std::string(all.empty() ? "" : "; ") + c.usage;
      for (const auto& c : kOwnCommands) all += std::string("; ") + c.usage;
      return *reply = "ok: " + all, true;
    }
  } catch (const sim::ScriptError& e) {
    return *reply = "error: " + std::string(e.what()) + " (usage: " + own->usage + ")", true;
  }
  return *reply = "ok", true;
}

void LiveHub::trace_line(const std::string& line) {
  // "T=1.5 led red on" gives t 1.5 and the event "led red on"; lines of another form are ignored.
  const size_t sp = line.find(' ');
  if (line.rfind("T=", 0) != 0 || sp == std::string::npos) return;
  const std::string event = line.substr(sp + 1);
  parts_.line(event);
  if (!control_ && !panel_) return;
  const double t = std::strtod(line.c_str() + 2, nullptr);
  const std::string json = to_json({{"t", t}, {"kind", locksim::event_kind(event)}, {"text", event}});
  if (control_) control_->send_all(json);
  if (panel_) panel_->trace(json);
}

// Needs panel_ to be set, which both callers check. It restarts the kStateEvery interval, so an
// extra call also puts off the next timed one.
void LiveHub::send_state() {
  state_sent_ = std::chrono::steady_clock::now();
  nlohmann::json s = parts_.snapshot();
  s["speed"] = pace_.speed();
  s["kinds"] = locksim::event_kinds();
  panel_->state(to_json({{"state", s}}));
}

}  // namespace live
