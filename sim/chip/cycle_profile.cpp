// The cycle profile: call edges as the core runs, the callgrind file at the end.
#include "cycle_profile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include "elf_lines.h"

namespace sim::chip {
namespace {
constexpr uint32_t kNoReturn = 0xFFFFFFFFu;  // a root's: no instruction is there
}

// entries_ and flash_counts_ have one slot per halfword, the smallest Thumb instruction: flash
// offset 0x124 is slot 0x92. The unsigned difference also rejects functions that start below the
// flash.
CycleProfile::CycleProfile(const std::string& elf_path)
    : lines_(std::make_unique<SourceLines>(elf_path)), entries_(CHIP_FLASH_SIZE / 2), levels_(1),
      flash_counts_(CHIP_FLASH_SIZE / 2) {
  for (uint32_t start : lines_->function_starts())
    if (start - CHIP_FLASH_BASE < CHIP_FLASH_SIZE) entries_[(start - CHIP_FLASH_BASE) >> 1] = true;
}

// Defined here because destroying lines_ needs the complete SourceLines, which elf_lines.h brings
// in.
CycleProfile::~CycleProfile() = default;

// Notes the level's total at entry, so that leave_frame can work out the cost by subtraction. A
// pending call is used up either way and can't attach to a later frame.
void CycleProfile::enter_frame(Level& l, uint32_t pc) {
  if (pending_call_ && !l.frames.empty())
    l.frames.push_back({pc, pending_ret_, pending_call_, l.total});
  else
    l.frames.push_back({pc, kNoReturn, 0, l.total});  // the level's root: reset or a handler
  pending_call_ = 0;
}

// Books the call on its edge from call site to callee. A frame entered at total 100 and left at
// 340 adds 240, including what its own callees used. A root has call site 0 and leaves no edge.
void CycleProfile::leave_frame(Level& l) {
  const Frame f = l.frames.back();
  l.frames.pop_back();
  if (f.call_site) {
    Edge& e = edges_[{f.call_site, f.entry}];
    e.calls++;
    e.inclusive += l.total - f.start;
  }
}

// The frame's call now reaches PC's function: what ran so far goes to the old callee.
void CycleProfile::tail_call(Level& l, uint32_t pc) {
  // If A calls B and B jumps to C, A's call site gets one edge to B and one to C, with the cost
  // split at the jump. The new frame keeps the return address, since C returns straight to A.
  const Frame f = l.frames.back();
  leave_frame(l);
  l.frames.push_back({pc, f.ret, f.call_site, l.total});
}

// Closes whatever the handler left open, then drops its level. The bottom level is emptied but
// kept, so levels_.back() stays valid.
void CycleProfile::exception_return() {
  Level& l = levels_.back();
  while (!l.frames.empty()) leave_frame(l);
  if (levels_.size() > 1) levels_.pop_back();
  pending_call_ = 0;  // a call that an exception interrupted before its callee ran
}

// Unwinds the handlers' levels first, then the frames of the bottom one. The counts and edges
// gathered so far remain.
void CycleProfile::reset() {
  while (levels_.size() > 1) exception_return();
  exception_return();
}

bool CycleProfile::write(const std::string& path, const std::string& command, std::string* error) {
  // Calls still open have not reached their edges yet; closing them first puts their cost into the
  // file.
  reset();
  SourceLines& lines = *lines_;
  struct Function {
    std::string file;
    std::map<uint32_t, uint64_t> self;  // line -> count
    std::map<std::pair<std::string, uint32_t>, std::pair<uint64_t, uint64_t>> calls;  // (callee, line) -> calls, inclusive
  };
  std::map<std::string, Function> functions;
  std::map<std::string, SourceLines::Place> places;  // a function's entry, for its callers' lines
  // Code without a symbol goes under its address, so its cost still shows.
  auto name_of = [&](const SourceLines::Place& p, uint32_t addr) {
    if (!p.function.empty()) return p.function;
    char t[16];
    std::snprintf(t, sizeof t, "0x%08x", addr);
    return std::string(t);
  };
  auto count = [&](uint32_t pc, uint64_t n) {
    const SourceLines::Place p = lines.place(pc);
    Function& f = functions[name_of(p, pc)];
    if (f.file.empty()) {  // the function's own file, not that of code inlined into it
      const std::string file = p.function.empty() ? p.file : lines.place(p.function_start).file;
      f.file = file.empty() ? "???" : file;
    }
    f.self[p.line] += n;
  };
  // Turns a slot back into its address: slot 0x92 is flash offset 0x124.
  for (uint32_t i = 0; i < flash_counts_.size(); i++)
    if (flash_counts_[i]) count(CHIP_FLASH_BASE + 2 * i, flash_counts_[i]);
  for (const auto& [pc, n] : other_counts_) count(pc, n);
  // Edges are kept per call instruction but written per source line, so two sites on one line with
  // 3 and 5 calls to the same callee become 8.
  for (const auto& [key, e] : edges_) {
    const SourceLines::Place site = lines.place(key.first), callee = lines.place(key.second);
    const std::string callee_name = name_of(callee, key.second);
    auto& c = functions[name_of(site, key.first)].calls[{callee_name, site.line}];
    c.first += e.calls;
    c.second += e.inclusive;
    places.emplace(callee_name, callee);
  }

  std::ofstream out(path);
  if (!out) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // Both events, Ir and Cycles, get the same number, which is why each cost below is written
  // twice.
  out << "# callgrind format\nversion: 1\ncreator: locksim --profile\ncmd: " << command
      << "\npositions: line\nevents: Ir Cycles\nsummary: " << total_ << " " << total_ << "\n";
  for (const auto& [name, f] : functions) {
    out << "\nfl=" << f.file << "\nfn=" << name << "\n";
    for (const auto& [line, n] : f.self) out << line << " " << n << " " << n << "\n";
    for (const auto& [key, c] : f.calls) {
      const auto pl = places.find(key.first);
      const auto callee = functions.find(key.first);
      // The number after the call count is the callee's line; the next row starts with the
      // caller's line and carries the inclusive cost.
      out << "cfl=" << (callee != functions.end() ? callee->second.file : "???") << "\ncfn=" << key.first
          << "\ncalls=" << c.first << " " << (pl != places.end() ? pl->second.line : 0) << "\n"
          << key.second << " " << c.second << " " << c.second << "\n";
    }
  }
  // Flushing before the test brings out a write error, such as a full disk, that would otherwise
  // sit in the buffer until after success was returned.
  out.flush();
  if (!out) {
    *error = path + ": write failed";
    return false;
  }
  return true;
}

}  // namespace sim::chip
