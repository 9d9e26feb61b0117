// locksim --interactive: command lines typed at the terminal, with GNU readline's line editing
// and history (kept in ~/.locksim_history), while the trace scrolls above the prompt. Read
// without blocking from the controller thread (readline's callback interface).
#pragma once
#include <functional>
#include <string>

namespace live {

class Terminal {
 public:
  using Submit = std::function<void(std::string line)>;

  explicit Terminal(Submit submit);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void poll();                       // takes what was typed
  bool closed() const { return closed_; }  // end of input (Ctrl-D)
  // Output of the lock goes through here so that the prompt and the line being typed stay whole.
  void print(const std::function<void()>& output);

 private:
  static void on_line(char* line);
  Submit submit_;
  bool closed_ = false;
  std::string history_;
};

}  // namespace live
