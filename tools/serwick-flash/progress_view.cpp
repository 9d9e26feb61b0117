/*
 * Turns events from several port jobs into a redrawn block of bars or into plain log lines. A step
 * or a recognised library text starts a phase and resets the percentage, progress then updates
 * that phase, and both refresh the activity time a watchdog reads. Calls from outside take mutex_
 * and the private helpers run with it held; the mutex is not recursive, so a helper must not call
 * a public method. When the jobs are over, finish moves the cursor off the bars.
 */
#include "progress_view.h"

#include <iconv.h>

#include <cerrno>
#include <string_view>
#include <utility>

namespace flasher {
namespace {

constexpr int kBarWidth = 30;

}  // namespace

std::string gbk_to_utf8(const char* text) {
  std::string in(text);
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return in;
  std::string out(in.size() * 2 + 4, '\0');  // GBK is 1-2 bytes per character, UTF-8 1-3
  char* src = in.data();
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return in;
  // dst_left is the part iconv did not fill: four two-byte characters and three dots are 11 bytes
  // in, 26 bytes of room and 15 bytes out, so 11 are cut off.
  out.resize(out.size() - dst_left);
  return out;
}

const char* step_label(const char* step) {
  static constexpr std::pair<std::string_view, const char*> kLabels[] = {
      {"open", "opening the port"},       {"auth", "authenticating"},
      {"info", "reading the chip information"}, {"download", "downloading"},
      {"verify", "verifying"},            {"disboot", "switching the boot loader off (DisBoot)"},
      {"read", "reading"},                {"write", "writing"},
      {"exec", "starting the code"},      {"setbaud", "changing the chip's speed"},
      {"header", "writing the header"},   {"key-download", "replacing the chip's key"},
  };
  for (const auto& [name, label] : kLabels)
    if (name == step) return label;
  // An unlisted name comes back as the caller's own pointer, so it lives only as long as the
  // argument.
  return step;
}

namespace {

// The library's phase texts (GBK, as the dialog tool shows them) and what they announce.
constexpr std::pair<std::string_view, const char*> kLibraryPhases[] = {
    {"\xB2\xC1\xB3\xFD\xB4\xFA\xC2\xEB...", "erasing"},
    {"\xCF\xC2\xD4\xD8\xB4\xFA\xC2\xEB...", "programming"},
    {"\xCF\xC2\xD4\xD8KEY...", "writing the new key"},
    {"\xCF\xC2\xD4\xD8KEY\xCD\xEA\xB3\xC9", "new key written"},
};

}  // namespace

ProgressView::ProgressView(FILE* out, bool terminal, std::vector<std::string> ports, bool verbose, bool quiet)
    : out_(out), terminal_(terminal), verbose_(verbose), quiet_(quiet) {
  const auto now = std::chrono::steady_clock::now();
  // The activity time starts at construction, so a job that never reaches its first step can still
  // be timed out.
  for (auto& p : ports) ports_.push_back({std::move(p), {}, {}, -1, now});
}

void ProgressView::phase(PortState& p, std::string label) {
  p.label = std::move(label);
  p.percent = -1;
  p.active = std::chrono::steady_clock::now();
  if (quiet_) return;
  if (terminal_) {
    redraw();
  } else {
    std::fprintf(out_, "%s: %s\n", p.name.c_str(), p.label.c_str());
    std::fflush(out_);
  }
}

void ProgressView::step(size_t port, const char* name) {
  std::lock_guard lock(mutex_);
  ports_[port].step = name;
  phase(ports_[port], step_label(name));
}

void ProgressView::step_done(size_t port) {
  std::lock_guard lock(mutex_);
  show_progress(ports_[port], 100);
}

void ProgressView::message(size_t port, const char* gbk_text) {
  std::lock_guard lock(mutex_);
  PortState& p = ports_[port];
  p.active = std::chrono::steady_clock::now();
  if (verbose_ && !quiet_) {
    // The newline leaves the drawn bars above the message, and clearing drawn_ makes the next
    // redraw start a new block instead of moving up over it.
    if (terminal_ && drawn_) std::fputc('\n', out_);
    std::fprintf(out_, "%s: library: %s\n", p.name.c_str(), gbk_to_utf8(gbk_text).c_str());
    drawn_ = false;
  }
  // Compares contents, not pointers. An unlisted text keeps the current label and percentage and
  // counts only as a sign of life.
  for (const auto& [text, label] : kLibraryPhases)
    if (text == gbk_text) return phase(p, label);
  std::fflush(out_);
}

void ProgressView::progress(size_t port, int percent) {
  std::lock_guard lock(mutex_);
  show_progress(ports_[port], percent);
}

void ProgressView::show_progress(PortState& p, int percent) {
  const int before = p.percent;
  p.percent = percent;
  p.active = std::chrono::steady_clock::now();
  if (quiet_) return;
  if (terminal_) {
    if (percent != before) redraw();
  } else if (percent / 10 != before / 10 || before < 0) {
    std::fprintf(out_, "%s: %s %d%%\n", p.name.c_str(), p.label.c_str(), percent);
    std::fflush(out_);
  }
}

std::chrono::steady_clock::time_point ProgressView::last_activity(size_t port) {
  std::lock_guard lock(mutex_);
  return ports_[port].active;
}

std::string ProgressView::current_step(size_t port) {
  std::lock_guard lock(mutex_);
  return ports_[port].step;
}

void ProgressView::finish() {
  std::lock_guard lock(mutex_);
  if (terminal_ && drawn_) std::fputc('\n', out_);
  drawn_ = false;
  std::fflush(out_);
}

std::string ProgressView::port_line(const PortState& p) const {
  const int pct = p.percent < 0 ? 0 : p.percent;
  // Rounds down: 45 % gives 45 * 30 / 100 = 13 marks and 17 dots. The percentage must not exceed
  // 100, or the dot count could turn negative.
  const int filled = pct * kBarWidth / 100;
  std::string line = p.name + "  " + p.label;
  if (p.label.empty()) return line + "waiting";
  return line + " [" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(kBarWidth - filled), '.') + "] " + std::to_string(pct) + "%";
}

void ProgressView::redraw() {
  // One line per port, in the order given: back up to the block's first line and write them all.
  std::string out;
  // The cursor rests on the last line, so three ports need two lines up. One port needs none, and
  // terminals take a count of 0 as 1.
  if (drawn_ && ports_.size() > 1) out += "\033[" + std::to_string(ports_.size() - 1) + "A";
  for (size_t i = 0; i < ports_.size(); ++i) {
    if (i) out += "\n";
    // Erasing to the end of the line removes the tail of a longer previous label.
    out += "\r\033[K" + port_line(ports_[i]);
  }
  std::fputs(out.c_str(), out_);
  std::fflush(out_);
  drawn_ = true;
}

}  // namespace flasher
