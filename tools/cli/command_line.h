// Command lines of the host programs, on CLI11, with one behaviour for all of them: --help
// prints the usage line, the description and every option, exit 0; a usage error prints
// "PROGRAM: what is wrong" and the usage line on standard error, exit 2.
#pragma once
#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace cli {

// Sets the formatter that writes the usage line from the options (an option added later shows up
// by itself), ending with `operands` ("COMMAND [ARGUMENT...]"); shown atop --help and after a
// usage error.
// With `compact` the options show as "[options]" (for programs with many of them).
void set_usage(CLI::App& app, std::string operands = "", bool compact = false);
// As the hand-written parsers did: an option of one value given twice keeps the last one (parse
// does this for every program; call it when parsing by other means).
void last_value_wins(CLI::App& app);

// The usage line(s) as printed.
std::string usage_line(const CLI::App& app);

// Parses the command line. nullopt: go on; otherwise the program ends with that status.
// An option of one value given twice keeps the last.
std::optional<int> parse(CLI::App& app, int argc, char** argv);

// Reports a usage error found after parsing (a missing file, a bad combination); returns 2.
int usage_error(const CLI::App& app, const std::string& what);

}  // namespace cli
