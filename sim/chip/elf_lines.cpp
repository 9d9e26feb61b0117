/*
 * Turns addresses of an ELF image into function names and source lines. The first question
 * triggers load(), which runs read_elf() once: it collects the function symbols, copies the debug
 * sections out of libelf's buffers and has read_line_table() run the DWARF line programs into
 * rows. Functions and rows are then sorted by address, which the binary searches in place() depend
 * on. Failures leave a text in error_ and empty or partial tables, so a lookup gives empty parts
 * instead of failing.
 */
#include "elf_lines.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace sim::chip {
namespace {

// A bounded reader over one section: every read past the end sets ok = false and gives 0.
struct Cursor {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;

  // Compares N with the bytes left instead of forming p + n, so a huge length from the data cannot
  // overflow the pointer. ok is sticky: after one failure every later has() is false too.
  bool has(size_t n) {
    if (static_cast<size_t>(end - p) < n) ok = false;
    return ok;
  }
  // Little-endian read of N bytes, N at most 8, or the shift would pass the width of v.
  uint64_t fixed(unsigned n) {
    if (!has(n)) return 0;
    uint64_t v = 0;
    for (unsigned i = 0; i < n; i++) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    p += n;
    return v;
  }
  // Seven bits a byte, low group first, with the top bit set on all but the last byte: 80 01 gives
  // 0 + (1 << 7) = 128. Bits past the 64th are dropped, but their bytes are still consumed, so the
  // cursor stays in step.
  uint64_t uleb() {
    uint64_t v = 0;
    for (unsigned shift = 0; has(1); shift += 7) {
      const uint8_t b = *p++;
      if (shift < 64) v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    return v;
  }
  int64_t sleb() {
    int64_t v = 0;
    unsigned shift = 0;
    uint8_t b = 0;
    while (has(1)) {
      b = *p++;
      if (shift < 64) v |= static_cast<int64_t>(b & 0x7F) << shift;
      shift += 7;
      if (!(b & 0x80)) break;
    }
    // Bit 6 of the last byte is the sign, extended over the bits not read: the single byte 7F
    // gives 127 | -128 = -1.
    if (shift < 64 && (b & 0x40)) v |= -(int64_t{1} << shift);
    return v;
  }
  std::string cstr() {
    // The terminator is looked for inside the section first, so building the string below cannot
    // run past the end. Without one the cursor stays where it is and ok turns false.
    const void* nul = std::memchr(p, 0, static_cast<size_t>(end - p));
    if (!nul) {
      ok = false;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(p));
    p = static_cast<const uint8_t*>(nul) + 1;
    return s;
  }
  void skip(uint64_t n) {
    if (has(n)) p += n;
  }
};

// An offset outside the section gives an empty string, and a string missing its terminator stops
// at the section's end.
std::string string_at(const std::vector<uint8_t>& section, uint64_t offset) {
  if (offset >= section.size()) return {};
  const auto* s = reinterpret_cast<const char*>(section.data() + offset);
  return std::string(s, strnlen(s, section.size() - offset));
}

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name that does not demangle comes back unchanged. The demangler's buffer comes from malloc,
// hence the deleter is free.
std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  if (status != 0 || !d) return name;
  std::string s = d.get();
  // The function's name, not its parameter list: the first parenthesis that does not open
  // "(anonymous namespace)".
  static constexpr std::string_view kAnonymous = "(anonymous namespace)";
  // For "(anonymous namespace)::f(int)" the parenthesis at 0 is passed over and the one after f
  // cuts the text, leaving "(anonymous namespace)::f".
  size_t paren = s.find('(');
  while (paren != std::string::npos && s.compare(paren, kAnonymous.size(), kAnonymous) == 0)
    paren = s.find('(', paren + kAnonymous.size());
  return paren == std::string::npos ? s : s.substr(0, paren);
}

// DWARF forms the line table's directory and file entries use.
enum : uint64_t {
  DW_FORM_block = 0x09, DW_FORM_data1 = 0x0b, DW_FORM_data2 = 0x05, DW_FORM_data4 = 0x06, DW_FORM_data8 = 0x07,
  DW_FORM_data16 = 0x1e, DW_FORM_string = 0x08, DW_FORM_strp = 0x0e, DW_FORM_udata = 0x0f, DW_FORM_line_strp = 0x1f,
  DW_LNCT_path = 1,
};

}  // namespace

void SourceLines::load() {
  if (loaded_) return;
  // Set before reading, so an ELF that cannot be read is tried once and not again at each
  // question.
  loaded_ = true;
  if (!read_elf()) {
    functions_.clear();
    rows_.clear();
  }
}

bool SourceLines::read_elf() {
  // libelf requires this call before any other of its functions.
  if (elf_version(EV_CURRENT) == EV_NONE) return error_ = "libelf unusable", false;
  const int fd = open(path_.c_str(), O_RDONLY);
  if (fd < 0) return error_ = path_ + ": cannot read it", false;
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  size_t shstrndx = 0;
  std::vector<uint8_t> line, line_str, str;
  bool ok = elf && elf_kind(elf) == ELF_K_ELF && elf_getshdrstrndx(elf, &shstrndx) == 0;
  for (Elf_Scn* scn = nullptr; ok && (scn = elf_nextscn(elf, scn)) != nullptr;) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh)) continue;
    const char* name = elf_strptr(elf, shstrndx, sh.sh_name);
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!name || !data || !data->d_buf) continue;
    const auto* bytes = static_cast<const uint8_t*>(data->d_buf);
    // Sections come in whatever order the file has them, so this loop only gathers; the line table
    // is decoded after it, when the string sections it refers to are there too.
    if (sh.sh_type == SHT_SYMTAB) {
      for (size_t i = 0; sh.sh_entsize && i < sh.sh_size / sh.sh_entsize; i++) {
        GElf_Sym sym;
        if (!gelf_getsym(data, static_cast<int>(i), &sym) || GELF_ST_TYPE(sym.st_info) != STT_FUNC) continue;
        const char* fn = elf_strptr(elf, sh.sh_link, sym.st_name);
        // Bit 0 of a Thumb function's symbol is the instruction-set mark, not part of the address:
        // 0x08000101 is stored as 0x08000100.
        if (fn && *fn)
          functions_.push_back({static_cast<uint32_t>(sym.st_value & ~1u), static_cast<uint32_t>(sym.st_size), demangled(fn)});
      }
    } else if (!std::strcmp(name, ".debug_line")) {
      line.assign(bytes, bytes + data->d_size);
    } else if (!std::strcmp(name, ".debug_line_str")) {
      line_str.assign(bytes, bytes + data->d_size);
    } else if (!std::strcmp(name, ".debug_str")) {
      str.assign(bytes, bytes + data->d_size);
    }
  }
  if (!ok) error_ = path_ + ": not an ELF file";
  if (elf) elf_end(elf);
  close(fd);
  if (!ok) return false;
  std::sort(functions_.begin(), functions_.end(), [](const Function& a, const Function& b) { return a.start < b.start; });
  if (line.empty()) {
    error_ = path_ + ": no line information (built without -g)";
    return true;  // the functions still name the places
  }
  // A malformed table sets the error but does not fail the load, since load() would then throw
  // away the functions and the good rows as well.
  if (!read_line_table(line, line_str, str)) error_ = path_ + ": malformed .debug_line";
  // Where one sequence ends and another starts at the same address, the start is in force.
  std::stable_sort(rows_.begin(), rows_.end(),
                   [](const Row& a, const Row& b) { return a.addr != b.addr ? a.addr < b.addr : a.end > b.end; });
  return true;
}

// Runs every line-number program of .debug_line and keeps its rows. A malformed unit ends the
// reading; the rows before it stay.
bool SourceLines::read_line_table(const std::vector<uint8_t>& line, const std::vector<uint8_t>& line_str,
                                  const std::vector<uint8_t>& str) {
  Cursor unit{line.data(), line.data() + line.size()};
  while (unit.ok && unit.p < unit.end) {
    // A length of 0xFFFFFFFF announces the 64-bit DWARF format: the real length follows in 8
    // bytes, and offsets inside the unit are 8 bytes wide too.
    uint64_t length = unit.fixed(4);
    unsigned offset_size = 4;
    if (length == 0xFFFFFFFFu) {
      length = unit.fixed(8);
      offset_size = 8;
    }
    if (!unit.has(length)) return false;
    // Each unit gets its own cursor ending at the unit's end, and the outer one moves on at once,
    // so the next unit is found however much of this one is read.
    Cursor c{unit.p, unit.p + length};
    unit.p += length;
    const unsigned version = static_cast<unsigned>(c.fixed(2));
    if (version < 2 || version > 5) return false;
    unsigned address_size = 4;
    if (version >= 5) {
      address_size = static_cast<unsigned>(c.fixed(1));
      c.fixed(1);  // segment selector size
    }
    const uint64_t header_length = c.fixed(offset_size);
    if (!c.has(header_length)) return false;
    // The header's length is counted from just after its own field. Taking the program's start
    // from it skips header content that is not parsed here.
    const uint8_t* program = c.p + header_length;
    const unsigned min_inst = static_cast<unsigned>(c.fixed(1));
    if (version >= 4) c.fixed(1);  // maximum operations per instruction: 1 on this target
    c.fixed(1);  // default is_stmt
    const int line_base = static_cast<int8_t>(c.fixed(1));
    const unsigned line_range = static_cast<unsigned>(c.fixed(1));
    const unsigned opcode_base = static_cast<unsigned>(c.fixed(1));
    if (!c.ok || line_range == 0 || opcode_base == 0) return false;
    // Operand counts of the standard opcodes, indexed by opcode (0 unused). They let the state
    // machine step over opcodes it does not interpret.
    std::vector<unsigned> opcode_args(opcode_base, 0);
    for (unsigned i = 1; i < opcode_base; i++) opcode_args[i] = static_cast<unsigned>(c.fixed(1));

    // This unit's file names, as indices into files_.
    std::vector<uint32_t> unit_files;
    auto add_file = [&](const std::string& path) {
      unit_files.push_back(static_cast<uint32_t>(files_.size()));
      files_.push_back(base_name(path));
    };
    if (version < 5) {
      unit_files.push_back(0);  // file numbers start at 1
      if (files_.empty()) files_.push_back("?");
      // An empty string ends the list. The names are dropped because files_ keeps base names only.
      while (c.ok && !c.cstr().empty()) {
      }  // include directories
      for (std::string f; c.ok && !(f = c.cstr()).empty();) {
        c.uleb(), c.uleb(), c.uleb();  // directory, time, size
        add_file(f);
      }
    } else {
      // Directories, then files: each a list of entries in a format given first.
      for (int table = 0; table < 2 && c.ok; table++) {
        const unsigned formats = static_cast<unsigned>(c.fixed(1));
        std::vector<std::pair<uint64_t, uint64_t>> format;
        for (unsigned i = 0; i < formats; i++) {
          // Read in a statement of its own: the order in which two uleb() calls in one argument
          // list run is not fixed.
          const uint64_t type = c.uleb();
          format.emplace_back(type, c.uleb());
        }
        const uint64_t count = c.uleb();
        for (uint64_t e = 0; e < count && c.ok; e++) {
          std::string path;
          for (auto [type, form] : format) {
            std::string s;
            // Entries carry no length, so every field has to be consumed in its exact size, wanted
            // or not. An unknown form has an unknown size and ends the reading.
            switch (form) {
              case DW_FORM_string: s = c.cstr(); break;
              case DW_FORM_line_strp: s = string_at(line_str, c.fixed(offset_size)); break;
              case DW_FORM_strp: s = string_at(str, c.fixed(offset_size)); break;
              case DW_FORM_udata: c.uleb(); break;
              case DW_FORM_data1: c.skip(1); break;
              case DW_FORM_data2: c.skip(2); break;
              case DW_FORM_data4: c.skip(4); break;
              case DW_FORM_data8: c.skip(8); break;
              case DW_FORM_data16: c.skip(16); break;
              case DW_FORM_block: c.skip(c.uleb()); break;
              default: return false;
            }
            if (type == DW_LNCT_path) path = s;
          }
          if (table == 1) add_file(path);
        }
      }
    }
    if (!c.ok || program > c.end) return false;

    // The state machine.
    Cursor prog{program, c.end};
    uint64_t addr = 0, file = 1, ln = 1;
    auto emit = [&](bool end) {
      // A file number outside the unit's table falls back to entry 0, and files_ is made
      // non-empty, so place() can index it without a check.
      const uint32_t f = file < unit_files.size() ? unit_files[file] : 0;
      if (files_.empty()) files_.push_back("?");
      rows_.push_back({static_cast<uint32_t>(addr), static_cast<uint32_t>(ln), f, end});
    };
    auto reset = [&] { addr = 0, file = 1, ln = 1; };
    while (prog.ok && prog.p < prog.end) {
      const unsigned op = static_cast<unsigned>(prog.fixed(1));
      if (op >= opcode_base) {
        // A special opcode moves address and line together and emits a row. With opcode_base 13,
        // line_range 14, line_base -5 and min_inst 2, opcode 75 gives 62: the address grows by 62
        // / 14 * 2 = 8, the line by -5 + 62 % 14 = 1.
        const unsigned adjusted = op - opcode_base;
        addr += (adjusted / line_range) * min_inst;
        ln += static_cast<uint64_t>(line_base + static_cast<int>(adjusted % line_range));
        emit(false);
        continue;
      }
      switch (op) {
        case 0: {  // extended
          const uint64_t len = prog.uleb();
          if (!len || !prog.has(len)) return false;
          // The length covers the sub-opcode and its operands, so jumping to next passes over
          // sub-opcodes not handled here.
          const uint8_t* next = prog.p + len;
          const unsigned sub = static_cast<unsigned>(prog.fixed(1));
          if (sub == 1) {  // end of a sequence
            emit(true);
            reset();
          } else if (sub == 2) {
            addr = prog.fixed(std::min(address_size, 8u));
          }
          prog.p = next;
          break;
        }
        case 1: emit(false); break;
        case 2: addr += prog.uleb() * min_inst; break;
        // A negative step works through unsigned wrap-around.
        case 3: ln += static_cast<uint64_t>(prog.sleb()); break;
        case 4: file = prog.uleb(); break;
        // The address step of special opcode 255 without its row: 242 / 14 * 2 = 34 with the
        // numbers above.
        case 8: addr += ((255 - opcode_base) / line_range) * min_inst; break;
        // This operand is a plain byte count, not scaled by min_inst.
        case 9: addr += prog.fixed(2); break;
        default:
          for (unsigned i = 0; i < opcode_args[op]; i++) prog.uleb();
          break;
      }
    }
    if (!prog.ok) return false;
  }
  return true;
}

// Function and line are looked up independently, so either can be known without the other. Both
// searches find the first entry past ADDR and step back one.
SourceLines::Place SourceLines::place(uint32_t addr) {
  load();
  Place p;
  auto fn = std::upper_bound(functions_.begin(), functions_.end(), addr,
                             [](uint32_t a, const Function& f) { return a < f.start; });
  if (fn != functions_.begin()) {
    const auto next = fn;
    --fn;
    // A function without a size (an assembler one) runs up to the next one.
    const uint32_t span = fn->size ? fn->size : next != functions_.end() ? next->start - fn->start : 1;
    // An address in the gap after a sized function gets no name: with a start of 0x100 and a size
    // of 0x20, 0x130 is outside.
    if (addr - fn->start < span) {
      p.function = fn->name;
      p.function_start = fn->start;
    }
  }
  auto row = std::upper_bound(rows_.begin(), rows_.end(), addr, [](uint32_t a, const Row& r) { return a < r.addr; });
  if (row != rows_.begin()) {
    --row;
    if (!row->end && row->line) {
      p.file = files_[row->file];
      p.line = row->line;
    }
  }
  return p;
}

// In ascending order; symbols sharing an address give repeated entries.
std::vector<uint32_t> SourceLines::function_starts() {
  load();
  std::vector<uint32_t> starts;
  for (const Function& f : functions_) starts.push_back(f.start);
  return starts;
}

std::string SourceLines::describe(uint32_t addr) {
  const Place p = place(addr);
  const std::string at = p.file.empty() ? "" : p.file + ":" + std::to_string(p.line);
  // With a line but no symbol, the answer is "file.cpp:123" alone.
  return p.function.empty() ? at : at.empty() ? p.function : p.function + " at " + at;
}

}  // namespace sim::chip
