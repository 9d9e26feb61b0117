/*
 * Formats the progress text and redraws it in place, with a rate averaged from the object's
 * construction to the current update.
 */
#include "transfer_progress.h"

#include <cstdio>

namespace fpctl {
namespace {

constexpr std::chrono::milliseconds kRedraw{200};

}  // namespace

std::string progress_text(const std::string& what, size_t done, size_t total, double seconds) {
  char t[160];
  int n = std::snprintf(t, sizeof t, "%s: %zu of %zu bytes (%zu %%)", what.c_str(), done, total,
                        total ? done * 100 / total : 0);
  // With no bytes done the rate would be 0 and the time left a division by it.
  if (seconds >= 1.0 && done > 0 && n > 0) {
    const double rate = static_cast<double>(done) / seconds;
    const double left = total > done ? static_cast<double>(total - done) / rate : 0.0;
    std::snprintf(t + n, sizeof t - static_cast<size_t>(n), ", %.1f KiB/s, %.0f s left", rate / 1024, left);
  }
  return t;
}

TransferProgress::TransferProgress(std::ostream& out, std::string what, size_t total)
    : out_(out), what_(std::move(what)), total_(total), start_(std::chrono::steady_clock::now()) {}

void TransferProgress::update(size_t done) {
  const auto now = std::chrono::steady_clock::now();
  // The first and the final update get past this limit, so the line appears at once and ends on
  // the full count.
  if (drawn_ && now - drawn_at_ < kRedraw && done < total_) return;
  drawn_at_ = now;
  drawn_ = true;
  out_ << "\r\033[K" << progress_text(what_, done, total_, std::chrono::duration<double>(now - start_).count())
       << std::flush;
}

void TransferProgress::finish() {
  if (drawn_) out_ << "\n";
  // A second finish() then prints nothing, and a later update() draws at once.
  drawn_ = false;
}

}  // namespace fpctl
