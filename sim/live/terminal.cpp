#include "terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>

#include <readline/history.h>
#include <readline/readline.h>

namespace live {
namespace {

Terminal* g_terminal = nullptr;  // readline's callback takes no context
termios g_saved{};                // the terminal as it was, for a signal that ends locksim
bool g_saved_ok = false;

// Ctrl-C and kin end locksim as before, but not with the terminal left without echo.
void restore_and_die(int sig) {
  if (g_saved_ok) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}
constexpr const char* kPrompt = "locksim> ";
constexpr int kHistoryLines = 1000;

}  // namespace

Terminal::Terminal(Submit submit) : submit_(std::move(submit)) {
  g_terminal = this;
  g_saved_ok = tcgetattr(STDIN_FILENO, &g_saved) == 0;
  if (g_saved_ok)
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, restore_and_die);
  // The prompt goes where the trace goes when that is the terminal, else beside the errors.
  rl_outstream = isatty(STDOUT_FILENO) ? stdout : stderr;
  using_history();
  stifle_history(kHistoryLines);
  if (const char* home = std::getenv("HOME")) {
    history_ = std::string(home) + "/.locksim_history";
    if (read_history(history_.c_str()) != 0) write_history(history_.c_str());  // made with mode 0600
    history_truncate_file(history_.c_str(), kHistoryLines);
  }
  rl_callback_handler_install(kPrompt, &Terminal::on_line);
}

Terminal::~Terminal() {
  if (!closed_) rl_callback_handler_remove();
  g_terminal = nullptr;
}

void Terminal::on_line(char* line) {
  Terminal* t = g_terminal;
  if (!line) {
    t->closed_ = true;
    rl_callback_handler_remove();
    std::fputc('\n', rl_outstream);
    return;
  }
  if (*line) {
    add_history(line);
    // Kept line by line, so a locksim ended by a signal keeps what was typed.
    if (!t->history_.empty()) append_history(1, t->history_.c_str());
  }
  std::string text(line);
  std::free(line);
  t->submit_(std::move(text));
}

void Terminal::poll() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  while (!closed_ && ::poll(&p, 1, 0) > 0) {
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL) && !(p.revents & POLLIN)) {
      on_line(nullptr);
      break;
    }
    rl_callback_read_char();
  }
}

void Terminal::print(const std::function<void()>& output) {
  if (closed_) return output();
  // Take the prompt and the half-typed line away, print, and put them back below.
  char* typed = rl_copy_text(0, rl_end);
  const int point = rl_point;
  rl_save_prompt();
  rl_replace_line("", 0);
  rl_redisplay();
  output();
  std::fflush(stdout);
  rl_restore_prompt();
  rl_replace_line(typed, 0);
  rl_point = point;
  rl_redisplay();
  std::free(typed);
}

}  // namespace live
