#include "command_line.h"

#include <iostream>
#include <memory>

namespace cli {
namespace {

class Formatter : public CLI::Formatter {
 public:
  explicit Formatter(std::string usage) : usage_(std::move(usage)) {}
  std::string make_usage(const CLI::App*, std::string) const override { return usage_ + "\n"; }
  const std::string& usage() const { return usage_; }

 private:
  std::string usage_;
};

std::string usage_of(const CLI::App& app) {
  if (auto f = std::dynamic_pointer_cast<Formatter>(app.get_formatter())) return f->usage();
  return "usage: " + app.get_name() + " [OPTIONS]";
}

}  // namespace

void set_usage(CLI::App& app, std::string usage) {
  auto f = std::make_shared<Formatter>(std::move(usage));
  f->column_width(26);
  app.formatter(f);
}

int usage_error(const CLI::App& app, const std::string& what) {
  std::cerr << app.get_name() << ": " << what << "\n" << usage_of(app) << "\n";
  return 2;
}

std::optional<int> parse(CLI::App& app, int argc, char** argv) {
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
