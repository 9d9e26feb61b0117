/*
 * Gives programs on CLI11 a common usage line, help text and error exit. set_usage attaches the
 * formatter, which builds the usage line from the options present when it is printed; usage_line
 * gets that formatter back from the app. parse first sets the rule for repeated options, then
 * turns CLI11's exceptions into exit statuses: 0 after help, 2 after an error, none when the
 * program may go on.
 */
#include "command_line.h"

#include <iostream>
#include <memory>
#include <vector>

namespace cli {
namespace {

class Formatter : public CLI::Formatter {
 public:
  Formatter(std::string operands, bool compact) : operands_(std::move(operands)), compact_(compact) {}
  // The usage line first, then what the program does.
  std::string make_description(const CLI::App*) const override { return ""; }
  std::string make_usage(const CLI::App* app, std::string) const override {
    const std::string about = app->get_description();
    return usage(*app) + "\n" + (about.empty() ? "" : about + "\n");
  }

  // "usage: NAME [--opt VALUE] [--flag] ... OPERANDS", wrapped under the name.
  std::string usage(const CLI::App& app) const {
    std::vector<std::string> words;
    if (compact_) words.push_back("[options]");
    for (const CLI::Option* o : app.get_options()) {
      if (compact_) break;
      if (o->get_name() == "--help" || o->get_positional()) continue;
      std::string w = o->get_lnames().empty() ? "-" + o->get_snames().front() : "--" + o->get_lnames().front();
      // Flags have type size 0 and so show without a value.
      if (o->get_type_size() != 0 && !o->get_type_name().empty()) w += " " + o->get_type_name();
      words.push_back(o->get_required() ? w : "[" + w + "]");
    }
    if (!operands_.empty()) words.push_back(operands_);
    // A subcommand's line starts with the program and its options: "blectl [options] write".
    const CLI::App* parent = app.get_parent();
    const std::string head =
        "usage: " + (parent ? parent->get_name() + " [options] " : std::string()) + app.get_name();
    std::string out = head, line = head;
    for (const auto& w : words) {
      // A word that would pass column 96 starts a new row, indented to the head's width: 14 spaces
      // under "usage: bootsim". The second test keeps a word too long for any row from leaving an
      // empty row before it.
      if (line.size() + 1 + w.size() > 96 && line.size() > head.size()) {
        out += "\n" + std::string(head.size(), ' ');
        line = std::string(head.size(), ' ');
      }
      out += " " + w;
      line += " " + w;
    }
    return out;
  }

 private:
  std::string operands_;
  bool compact_;
};

}  // namespace

std::string usage_line(const CLI::App& app) {
  if (auto f = std::dynamic_pointer_cast<Formatter>(app.get_formatter())) return f->usage(app);
  return "usage: " + app.get_name() + " [OPTIONS]";
}

void set_usage(CLI::App& app, std::string operands, bool compact) {
  auto f = std::make_shared<Formatter>(std::move(operands), compact);
  f->column_width(26);
  app.formatter(f);
}

// As the hand-written parsers did: an option of one value given twice keeps the last one. Lists
// and flags keep their own rules.
void last_value_wins(CLI::App& app) {
  for (CLI::Option* o : app.get_options())
    if (o->get_items_expected_max() == 1 && o->get_multi_option_policy() == CLI::MultiOptionPolicy::Throw)
      o->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // With a filter CLI11 returns the declared subcommands; without one it returns those already
  // parsed.
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) last_value_wins(*sub);
}

int usage_error(const CLI::App& app, const std::string& what) {
  std::cerr << app.get_name() << ": " << what << "\n" << usage_line(app) << "\n";
  return 2;
}

std::optional<int> parse(CLI::App& app, int argc, char** argv) {
  last_value_wins(app);
  // The help exceptions derive from ParseError, so they are caught before it; otherwise --help
  // would end as a usage error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::ParseError& e) {
    return usage_error(app, e.what());
  }
  return std::nullopt;
}

}  // namespace cli
