// locksim scripts: one command a line, times in virtual seconds, and "repeat N" ... "end" blocks
// (nested ones too). The whole script is parsed before anything runs, so a typo on line 40 is
// reported before 39 lines of simulation. Each input command and say is a trace line of its own
// ("input ..."), at the moment it runs.
#pragma once
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "board.h"

namespace sim {

class Scenario;

// A parsed command, ready to run; false when it failed (it reports why through Scenario::fail).
using ScriptStep = std::function<bool(Scenario&)>;

// A bad line: the parser throws it, the script reports it with its file name and line number.
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The arguments of one line after the command's name, read left to right.
class ScriptArgs {
 public:
  ScriptArgs(std::string command, std::string text);
  const std::string& command() const { return command_; }
  double seconds(const char* what);                    // a non-negative finite number
  std::optional<double> optional_seconds(const char* what);
  long integer(const char* what, long min, long max);  // a whole number in [min, max]
  std::string word(const char* what);                  // the next word, required
  std::string rest();                                  // everything left, trimmed
  std::string text();                                  // everything left after one space, as written
  void done();                                         // nothing may follow

 private:
  std::string next();
  std::string command_;
  std::string text_;
  size_t pos_ = 0;
};

// What a command is to the checks: an input acts on the board and opens the window of the
// expects after it; wait and say only let time pass or talk; expect and reject read the trace.
enum class ScriptRole { input, passive, check };

// One entry of the command table: the name (one word, or two for a sub-command such as
// "ble write"), the usage shown in errors, the parser that turns the arguments into a step, and
// its role.
struct ScriptCommand {
  const char* name;
  const char* usage;
  ScriptStep (*parse)(ScriptArgs& args);
  ScriptRole role = ScriptRole::input;
};

class Scenario {
 public:
  // run_for lets the caller pace or interleave the board's runs (locksim's real-time mode).
  using Runner = std::function<void(Board&, double seconds)>;
  static constexpr double kDefaultWithin = 5;

  Scenario(Board& board, std::ostream& err, Runner runner = nullptr);

  // Parses every line, reporting each bad one as "NAME:LINE: message"; false when any was bad.
  bool load(std::istream& script, const std::string& name = "script");
  // Runs the loaded script; stops at the first step that fails. False too when a fault line
  // came out that no expect matched (unexpected_faults() says so; it is reported at the end).
  bool run();
  // Fault lines of the run so far that no expect matched.
  size_t unexpected_faults() const;
  // Both: runs the script only when all of it parsed.
  bool run(std::istream& script, const std::string& name = "script") { return load(script, name) && run(); }
  // Parses one line and runs it at once, after whatever this scenario ran before, the checks'
  // windows carried on (a running lock driven live). A line that does not parse runs nothing:
  // false with its usage error in *usage_error. Otherwise the step's verdict; a failed check is
  // reported on the error stream as in a script, and *usage_error stays empty.
  bool run_line(const std::string& text, std::string* usage_error);
  static bool parse_hex(const std::string& text, std::vector<uint8_t>* out);
  static const std::vector<ScriptCommand>& commands();

  // Where `say` lines go, and with them each input line and the trace line each expect matched;
  // null: nowhere.
  void set_story(std::ostream* story) { story_ = story; }
  // Which trace lines a failure report shows (fault lines always); null: every line.
  using LineFilter = std::function<bool(const std::string& line)>;
  void set_report_filter(LineFilter keep) { report_keeps_ = std::move(keep); }

  // For the steps of the command table.
  Board& board() { return board_; }
  void run_for(double seconds);
  bool expect(const std::regex& re, const std::string& pattern, double seconds);
  bool reject(const std::regex& re, const std::string& pattern, double seconds);
  void say(const std::string& text);
  bool fail(const std::string& what);  // reports the failure with the last trace lines; false

 private:
  // A command, or one end of a "repeat N" ... "end" block (repeat > 0, or end; partner: the
  // index of the block's other end).
  struct Line {
    unsigned number;
    ScriptStep step;
    ScriptRole role;
    std::string text;  // as written, for its input line
    long repeat = 0;
    bool end = false;
    size_t partner = 0;
  };
  // A block being run: its repeat line's index and the passes left.
  struct Pass {
    size_t begin;
    long left;
  };
  static constexpr long kMaxRepeat = 1000000;
  static Line parse_line(const std::string& text);
  bool parse_block(const std::string& text, unsigned number, std::vector<size_t>* open);
  std::string passes() const;
  void need_trace(size_t from);
  bool find_from_cursor(const std::regex& re, size_t* at) const;
  void matched(size_t number);
  void print_last_lines();
  void report_new_faults();
  bool report_unexpected_faults();

  Board& board_;
  std::ostream& err_;
  std::ostream* story_ = nullptr;
  LineFilter report_keeps_;
  std::vector<Pass> passes_;  // the blocks being run, outermost first
  Runner runner_;
  std::vector<Line> steps_;
  size_t cursor_ = 0;  // first trace line after the one the previous expect matched
  size_t cause_ = 0;   // first trace line of the most recent input command
  std::vector<size_t> matched_faults_;  // fault lines an expect matched
  size_t faults_told_ = 0;              // fault lines already reported as they came
  std::string name_ = "script";
  unsigned line_no_ = 0;
};

}  // namespace sim
