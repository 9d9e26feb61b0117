// Where an address of an image lies in its source: the function from the ELF's symbol table and
// the file and line from its DWARF line table (.debug_line, versions 2 to 5). Read on the first
// question only: the emulated chip asks when a fault is to be reported.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sim::chip {

class SourceLines {
 public:
  explicit SourceLines(std::string elf_path) : path_(std::move(elf_path)) {}

  // "function at file.cpp:123", "function" without line information, "" when nothing is known
  // (no ELF, no symbol or line covers ADDR).
  std::string describe(uint32_t addr);
  // The same in parts: the function (empty when no symbol covers ADDR) and where it starts, the
  // file and line (empty and 0 without line information).
  struct Place {
    std::string function;
    uint32_t function_start = 0;
    std::string file;
    uint32_t line = 0;
  };
  Place place(uint32_t addr);
  // Where each function of the symbol table starts.
  std::vector<uint32_t> function_starts();
  // Why the ELF gave nothing, if it did not (for tests and reports).
  const std::string& error() {
    load();
    return error_;
  }

 private:
  struct Function {
    uint32_t start, size;
    std::string name;
  };
  struct Row {
    uint32_t addr;
    uint32_t line;
    uint32_t file;  // into files_
    bool end;       // the first address past a sequence
  };
  void load();
  bool read_elf();
  bool read_line_table(const std::vector<uint8_t>& line, const std::vector<uint8_t>& line_str,
                       const std::vector<uint8_t>& str);

  std::string path_;
  bool loaded_ = false;
  std::string error_;
  std::vector<Function> functions_;  // by start address
  std::vector<Row> rows_;            // by address
  std::vector<std::string> files_;
};

}  // namespace sim::chip
