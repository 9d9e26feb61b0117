/*
 * Prints the finished jobs either as JSON or as text for people. In both forms the port_list
 * option, not the number of results, chooses between a single result and a list. Status numbers
 * are turned into hex and names by the status helpers, which also need the step because one code
 * can mean different things. The results must not be empty when no port list was given, since the
 * first one is used directly.
 */
#include "result_report.h"

#include <algorithm>
#include <string>

#include "status_names.h"

namespace flasher {
namespace {

std::string json_string(const std::string& s) {
  std::string out = "\"";
  // Read as unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and get escaped as
  // control characters.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string json_object(const Options& o, const JobResult& r) {
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.3f", r.seconds);
  std::string s = "{\"port\":" + json_string(r.port) + ",\"operation\":" + json_string(operation_name(o.operation)) +
                  ",\"step\":" + json_string(r.step) + ",\"status\":" + std::to_string(r.status) +
                  ",\"status_hex\":" + json_string(status_hex(r.status)) +
                  ",\"status_name\":" + json_string(status_name(r.status, r.step)) + ",\"duration\":" + duration;
  // The key is left out when there is no chip information, so readers must treat it as optional.
  if (!r.chip_info.empty()) s += ",\"chip_info\":" + json_string(r.chip_info);
  return s + "}";
}

}  // namespace

void print_results(FILE* out, const Options& o, const std::vector<JobResult>& results) {
  if (o.json) {
    if (!o.port_list) {
      std::fprintf(out, "%s\n", json_object(o, results.front()).c_str());
    } else {
      std::fputs("[", out);
      // The comma goes before every element but the first, which keeps the array valid for one
      // result too.
      for (size_t i = 0; i < results.size(); ++i)
        std::fprintf(out, "%s\n%s", i ? "," : "", json_object(o, results[i]).c_str());
      std::fputs("\n]\n", out);
    }
    std::fflush(out);
    return;
  }
  if (!o.port_list) {
    const JobResult& r = results.front();
    if (!r.chip_info.empty()) std::fprintf(out, "chip info: %s\n", r.chip_info.c_str());
    std::fprintf(out, "%s: %s %s %s (%s, %.2f s)\n", r.port.c_str(), operation_name(o.operation),
                 status_hex(r.status).c_str(), status_name(r.status, r.step).c_str(),
                 r.status ? (std::string("failed in ") + r.step).c_str() : "done", r.seconds);
  } else {
    // Starts at 4, the length of the heading "port", so short port names do not push the heading
    // out of line.
    size_t width = 4;
    for (const auto& r : results) width = std::max(width, r.port.size());
    std::fprintf(out, "%-*s  %-12s  %-10s  %-24s  %8s\n", static_cast<int>(width), "port", "step", "status", "name",
                 "time");
    for (const auto& r : results)
      std::fprintf(out, "%-*s  %-12s  %-10s  %-24s  %6.2f s\n", static_cast<int>(width), r.port.c_str(), r.step,
                   status_hex(r.status).c_str(), status_name(r.status, r.step).c_str(), r.seconds);
    size_t ok = 0;
    for (const auto& r : results) ok += r.status == 0;
    std::fprintf(out, "%zu of %zu ports succeeded\n", ok, results.size());
  }
  std::fflush(out);
}

}  // namespace flasher
