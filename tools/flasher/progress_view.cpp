/*
 * Turns step names, phase texts and percentages from concurrent jobs into one redrawn terminal
 * line or into separate log lines. Each event takes the mutex, updates the state of its port and
 * then redraws or prints. A new step or message sets the percentage back to -1, which marks the
 * start of a phase. Calling finish last moves the cursor off the bar line.
 */
#include "progress_view.h"

#include <iconv.h>

#include <cerrno>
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
  // A failed conversion may have filled part of the output; that part is dropped and the original
  // bytes are returned.
  if (r == static_cast<size_t>(-1)) return in;
  out.resize(out.size() - dst_left);
  return out;
}

ProgressView::ProgressView(FILE* out, bool terminal, std::vector<std::string> ports)
    : out_(out), terminal_(terminal) {
  for (auto& p : ports) ports_.push_back({std::move(p), {}, -1});
}

void ProgressView::step(size_t port, const char* name) {
  std::lock_guard lock(mutex_);
  PortState& p = ports_[port];
  p.label = name;
  p.percent = -1;
  if (terminal_) {
    redraw();
  } else {
    std::fprintf(out_, "%s: %s\n", p.name.c_str(), name);
    std::fflush(out_);
  }
}

void ProgressView::message(size_t port, const char* gbk_text) {
  // Converted before the lock is taken, so other ports do not wait for it.
  std::string text = gbk_to_utf8(gbk_text);
  std::lock_guard lock(mutex_);
  PortState& p = ports_[port];
  p.label = text;
  p.percent = -1;
  if (terminal_) {
    redraw();
  } else {
    std::fprintf(out_, "%s: %s\n", p.name.c_str(), text.c_str());
    std::fflush(out_);
  }
}

void ProgressView::progress(size_t port, int percent) {
  std::lock_guard lock(mutex_);
  PortState& p = ports_[port];
  // A log line needs a new tens digit: 39 to 40 prints, 40 to 47 does not. Since -1 / 10 is 0, the
  // test for a negative value is what lets a first 0 to 9 print.
  int before = p.percent;
  p.percent = percent;
  if (terminal_) {
    if (percent != before) redraw();
  } else if (percent / 10 != before / 10 || before < 0) {
    std::fprintf(out_, "%s: %s %d%%\n", p.name.c_str(), p.label.c_str(), percent);
    std::fflush(out_);
  }
}

void ProgressView::finish() {
  std::lock_guard lock(mutex_);
  if (terminal_ && drawn_) std::fputc('\n', out_);
  drawn_ = false;
  std::fflush(out_);
}

void ProgressView::redraw() {
  // Return to column one and erase to the end of the line, so a shorter text leaves no remains of
  // a longer one.
  std::string line = "\r\033[K";
  if (ports_.size() == 1) {
    const PortState& p = ports_.front();
    int pct = p.percent < 0 ? 0 : p.percent;
    // Integer division rounds down: 50% fills 15 of the 30 cells, 99% fills 29.
    int filled = pct * kBarWidth / 100;
    line += p.label + " [" + std::string(static_cast<size_t>(filled), '#') +
            std::string(static_cast<size_t>(kBarWidth - filled), '.') + "] " + std::to_string(pct) + "%";
  } else {
    // Several chips: one short field per port on the same line.
    for (size_t i = 0; i < ports_.size(); ++i) {
      const PortState& p = ports_[i];
      if (i) line += " | ";
      line += p.name + " " + p.label;
      if (p.percent >= 0) line += " " + std::to_string(p.percent) + "%";
    }
  }
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
  drawn_ = true;
}

}  // namespace flasher
