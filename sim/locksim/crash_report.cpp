#include "crash_report.h"

#include <dlfcn.h>
#include <link.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace locksim {
namespace {

constexpr size_t kLines = 20;     // trace lines shown
constexpr size_t kLineMax = 240;  // characters kept of each
constexpr int kFrames = 32;

char g_lines[kLines][kLineMax + 1];
std::atomic<size_t> g_next_line{0};
int g_status = 4;
char g_addr2line[256];  // the program's path, found at install time (empty: none)
std::atomic_flag g_reporting = ATOMIC_FLAG_INIT;

// Output through write(2) only: no allocation, no locks.
void out(const char* s) {
  size_t len = std::strlen(s);
  while (len > 0) {
    const ssize_t n = write(STDERR_FILENO, s, len);
    if (n <= 0) return;
    s += n;
    len -= static_cast<size_t>(n);
  }
}

struct HexText {
  char text[2 + 2 * sizeof(uintptr_t) + 1];
};

HexText hex(uintptr_t v) {
  char buf[sizeof(HexText::text)];
  char* p = buf + sizeof buf - 1;
  *p = '\0';
  do {
    *--p = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v != 0);
  *--p = 'x';
  *--p = '0';
  HexText h;
  std::memcpy(h.text, p, static_cast<size_t>(buf + sizeof buf - p));
  return h;
}

void out_hex(uintptr_t v) { out(hex(v).text); }

void out_dec(unsigned v) {
  char buf[12];
  char* p = buf + sizeof buf - 1;
  *p = '\0';
  do *--p = static_cast<char>('0' + v % 10);
  while ((v /= 10) != 0);
  out(p);
}

const char* what_happened(int sig, const siginfo_t* info, uintptr_t sp) {
  const auto addr = reinterpret_cast<uintptr_t>(info->si_addr);
  switch (sig) {
    case SIGSEGV:
      if (sp != 0 && addr < sp + 4096 && addr + 64 * 1024 > sp) return "SIGSEGV, a stack overflow (an access just below the stack)";
      return info->si_code == SEGV_ACCERR ? "SIGSEGV, a store or fetch the memory's protection forbids"
                                          : "SIGSEGV, an access to unmapped memory";
    case SIGBUS: return "SIGBUS, a bus error (misaligned or beyond a mapped file)";
    case SIGFPE: return info->si_code == FPE_INTDIV ? "SIGFPE, an integer division by zero" : "SIGFPE, an arithmetic fault";
    case SIGILL: return "SIGILL, an illegal instruction";
    case SIGABRT: return "SIGABRT, the program aborted (a failed assertion, std::terminate or abort())";
    default: return "a fatal signal";
  }
}

// The faulting instruction and the stack pointer at the fault; 0 where the machine is unknown.
struct Registers {
  uintptr_t pc = 0, sp = 0;
};

Registers fault_registers(const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  Registers r;
#if defined(__x86_64__)
  r.pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  r.sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  r.pc = static_cast<uintptr_t>(uc->uc_mcontext.pc);
  r.sp = static_cast<uintptr_t>(uc->uc_mcontext.sp);
#else
  (void)uc;
#endif
  return r;
}

// The object's file offset of an address: a shared object is loaded at some base, an executable
// not built as PIE at its own addresses.
uintptr_t file_offset(const Dl_info& where, uintptr_t addr) {
  const auto* ehdr = static_cast<const ElfW(Ehdr)*>(where.dli_fbase);
  return ehdr && ehdr->e_type == ET_DYN ? addr - reinterpret_cast<uintptr_t>(where.dli_fbase) : addr;
}

// "function at file:line" from the object's debug information, by addr2line in a child process.
void source_line(const Dl_info& where, uintptr_t addr) {
  HexText offset = hex(file_offset(where, addr));
  out("      ");
  const pid_t child = _Fork();
  if (child == 0) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    char* const argv[] = {const_cast<char*>("addr2line"), const_cast<char*>("-f"), const_cast<char*>("-C"),
                          const_cast<char*>("-i"), const_cast<char*>("-p"), const_cast<char*>("-e"),
                          const_cast<char*>(where.dli_fname), offset.text, nullptr};
    char* const envp[] = {nullptr};
    execve(g_addr2line, argv, envp);
    out("(addr2line did not run)\n");
    _exit(127);
  }
  if (child < 0) {
    out("(no process for addr2line)\n");
    return;
  }
  int st = 0;
  while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
  }
}

void report_frame(unsigned n, uintptr_t addr, bool is_return_address) {
  // A return address is the instruction after the call: its line is the one after the call's.
  const uintptr_t look = is_return_address ? addr - 1 : addr;
  out("  #");
  out_dec(n);
  out(" ");
  out_hex(addr);
  Dl_info where{};
  if (dladdr(reinterpret_cast<void*>(look), &where) == 0 || !where.dli_fname || !where.dli_fname[0]) {
    out(" in no loaded object\n");
    return;
  }
  out(" in ");
  out(where.dli_fname);
  out("+");
  out_hex(file_offset(where, addr));
  if (g_addr2line[0]) {
    out("\n");
    source_line(where, look);
    return;
  }
  if (where.dli_sname) {  // without addr2line: the nearest exported symbol, as the loader has it
    out(" (");
    out(where.dli_sname);
    out("+");
    out_hex(look - reinterpret_cast<uintptr_t>(where.dli_saddr));
    out(")");
  }
  out("\n");
}

void on_fatal(int sig, siginfo_t* info, void* context) {
  if (g_reporting.test_and_set()) _exit(g_status);  // a second thread, or the report itself, crashed
  const Registers regs = fault_registers(context);
  const uintptr_t pc = regs.pc;
  out("locksim: the host build crashed: ");
  out(what_happened(sig, info, regs.sp));
  if (sig == SIGSEGV || sig == SIGBUS) {
    out(" at address ");
    out_hex(reinterpret_cast<uintptr_t>(info->si_addr));
  }
  out("\nlocksim: where it happened (innermost first):\n");
  void* frames[kFrames];
  const int n = backtrace(frames, kFrames);
  // The first frames are this handler and the signal trampoline: start at the faulting
  // instruction; when the unwinder did not get through the signal frame, it is all there is.
  int first = 0;
  while (first < n && reinterpret_cast<uintptr_t>(frames[first]) != pc) first++;
  if (first == n) report_frame(0, pc, false);
  for (int i = first; i < n; i++) {
    // A runaway recursion: one frame for the run of the same return address.
    int same = 0;
    while (i + 1 < n && frames[i + 1] == frames[i] && i != first) i++, same++;
    report_frame(static_cast<unsigned>(i - same - first), reinterpret_cast<uintptr_t>(frames[i]), i != first);
    if (same > 0) {
      out("  ... the same frame ");
      out_dec(static_cast<unsigned>(same));
      out(" times more\n");
    }
  }
  out("locksim: last trace lines:\n");
  const size_t next = g_next_line.load();
  for (size_t i = next > kLines ? next - kLines : 0; i < next; i++) {
    out("  ");
    out(g_lines[i % kLines]);
    out("\n");
  }
  out("locksim: exit status ");
  out_dec(static_cast<unsigned>(g_status));
  out(" (the host build crashed)\n");
  _exit(g_status);
}

// The program's path, from PATH, as execve wants it.
void find_addr2line() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/addr2line";
    if (end > at && candidate.size() < sizeof g_addr2line && access(candidate.c_str(), X_OK) == 0) {
      std::memcpy(g_addr2line, candidate.c_str(), candidate.size() + 1);
      return;
    }
    at = end + 1;
  }
}

}  // namespace

void crash_report_install(int exit_status) {
  g_status = exit_status;
  find_addr2line();
  // backtrace loads the unwinder on its first call: do it now, not inside the handler.
  void* prime[2];
  (void)backtrace(prime, 2);
  crash_report_guard_thread();
  struct sigaction sa {};
  sa.sa_sigaction = on_fatal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

void crash_report_guard_thread() {
  // A stack the thread already has (the sanitizers give every thread one, and free it at the
  // thread's end) serves as well.
  stack_t old{};
  if (sigaltstack(nullptr, &old) == 0 && !(old.ss_flags & SS_DISABLE)) return;
  // The thread's own storage: it goes with the thread, and a thread per boot leaks nothing.
  static thread_local char stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = sizeof stack;
  sigaltstack(&ss, nullptr);
}

void crash_report_keep(const std::string& line) {
  const size_t i = g_next_line.load(std::memory_order_relaxed);
  char* slot = g_lines[i % kLines];
  const size_t len = std::min(line.size(), kLineMax);
  std::memcpy(slot, line.data(), len);
  slot[len] = '\0';
  g_next_line.store(i + 1, std::memory_order_release);
}

}  // namespace locksim
