// A phone protocol's commands as one table, one row each: the name blectl takes, its arguments,
// its help line and the function that runs it. The help list and the look-up both read that
// table, so a command is added in one place.
#pragma once
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace blectl {

using Args = std::vector<std::string>;

// The row named NAME, or null. Rows are any struct with name, args and what.
template <class Row>
const Row* find_command(std::span<const Row> rows, std::string_view name) {
  for (const Row& r : rows)
    if (name == r.name) return &r;
  return nullptr;
}

// The help footer: TITLE, then a line per row (name, arguments, what it does).
template <class Row>
std::string command_list(const char* title, std::span<const Row> rows) {
  std::string out = std::string(title) + ":\n";
  for (const Row& r : rows) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-20s %-22s %s\n", r.name, r.args, r.what);
    out += line;
  }
  return out;
}

}  // namespace blectl
