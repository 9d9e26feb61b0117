/*
 * Prints finished job results as JSON or as text, where port_list chooses between one result and a
 * list. Both forms take the status texts from status_hex and status_name and decode the chip
 * information from its hex string. The single-result forms read the first entry, so the vector
 * must hold at least one. The stream is flushed on each way out, which matters to a caller that
 * ends the process without normal cleanup.
 */
#include "result_report.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "chip_info.h"
#include "status_names.h"

namespace flasher {
namespace {

std::string size_text(uint32_t bytes) {
  return std::to_string(bytes) + " bytes (" + std::to_string(bytes / 1024) + " KiB)";
}

// The chip information field by field, one "name: value" line each, under INDENT.
void print_chip_info(FILE* out, const std::string& hex, const std::string& indent) {
  // Information that does not decode is still shown as raw hex, so nothing the chip sent is lost.
  const auto c = decode_chip_info(hex);
  if (!c) {
    std::fprintf(out, "%schip info: %s (not the 36 bytes of a chip's information)\n", indent.c_str(), hex.c_str());
    return;
  }
  std::fprintf(out, "%schip: %s\n%sboot ROM version: %s\n%sflash: %s\n%sRAM: %s\n%sunique id: %s\n", indent.c_str(),
               c->name.c_str(), indent.c_str(), rom_version_text(c->rom_version).c_str(), indent.c_str(),
               size_text(c->flash_size).c_str(), indent.c_str(), size_text(c->ram_size).c_str(), indent.c_str(),
               c->unique_id.c_str());
}

// The ordered type keeps the keys in insertion order, so moving an assignment changes the output.
// The keys message, chip_info and chip are absent, not null, when there is nothing to report.
nlohmann::ordered_json json_object(const Options& o, const JobResult& r) {
  nlohmann::ordered_json j;
  j["port"] = r.port;
  j["operation"] = operation_name(o.operation);
  j["step"] = r.step;
  j["status"] = r.status;
  j["status_hex"] = status_hex(r.status);
  j["status_name"] = status_name(r.status, r.step);
  // 1.23456 s becomes 1234.56, rounds to 1235 and is stored as 1.235.
  j["duration"] = std::round(r.seconds * 1000) / 1000;  // milliseconds are plenty
  if (!r.meaning.empty()) j["message"] = r.meaning;
  if (!r.chip_info.empty()) {
    j["chip_info"] = r.chip_info;
    if (const auto c = decode_chip_info(r.chip_info)) {
      // Room for "0x", eight digits and the terminator, 11 bytes in all.
      char rom[12];
      std::snprintf(rom, sizeof rom, "0x%08x", c->rom_version);
      j["chip"] = {{"name", c->name}, {"rom_version", rom}, {"flash_size", c->flash_size},
                   {"ram_size", c->ram_size}, {"unique_id", c->unique_id}};
    }
  }
  return j;
}

}  // namespace

void print_results(FILE* out, const Options& o, const std::vector<JobResult>& results) {
  if (o.json) {
    if (!o.port_list) {
      std::fprintf(out, "%s\n", json_object(o, results.front()).dump().c_str());
    } else {
      std::fputs("[", out);
      // The comma goes before each object but the first, so two results give "[", a line ending in
      // a comma, a line without one, and the closing "]".
      for (size_t i = 0; i < results.size(); ++i)
        std::fprintf(out, "%s\n%s", i ? "," : "", json_object(o, results[i]).dump().c_str());
      std::fputs("\n]\n", out);
    }
    std::fflush(out);
    return;
  }
  if (!o.port_list) {
    const JobResult& r = results.front();
    if (!r.chip_info.empty()) print_chip_info(out, r.chip_info, "");
    // The temporary strings behind these c_str() pointers live until the call ends, so they may be
    // built inside the argument list.
    std::fprintf(out, "%s: %s %s %s (%s, %.2f s)%s\n", r.port.c_str(), operation_name(o.operation),
                 status_hex(r.status).c_str(), status_name(r.status, r.step).c_str(),
                 r.status ? (std::string("failed in ") + r.step).c_str() : "done", r.seconds,
                 r.meaning.empty() ? "" : (": " + r.meaning).c_str());
  } else {
    // Starts at the length of the heading "port", so short port names do not push the columns out
    // of line.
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
    // Meanings vary in length, so they follow the table instead of being a column in it.
    for (const auto& r : results)
      if (!r.meaning.empty()) std::fprintf(out, "%s: %s\n", r.port.c_str(), r.meaning.c_str());
    for (const auto& r : results)
      if (!r.chip_info.empty()) {
        std::fprintf(out, "%s:\n", r.port.c_str());
        print_chip_info(out, r.chip_info, "  ");
      }
  }
  std::fflush(out);
}

}  // namespace flasher
