// Command lines of the host programs, on CLI11, with one behaviour for all of them: --help
// prints the usage line, the description and every option, exit 0; a usage error prints
// "PROGRAM: what is wrong" and the usage line on standard error, exit 2.
#pragma once
#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace cli {

// The usage line(s) shown at the top of --help and after a usage error.
void set_usage(CLI::App& app, std::string usage);

// Parses the command line. nullopt: go on; otherwise the program ends with that status.
std::optional<int> parse(CLI::App& app, int argc, char** argv);

// Reports a usage error found after parsing (a missing file, a bad combination); returns 2.
int usage_error(const CLI::App& app, const std::string& what);

}  // namespace cli
