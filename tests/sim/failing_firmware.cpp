// A firmware image that fails on purpose, for locksim's verdicts: it waits for a touch and then
// fails in the way the finger's identity picks (1: a store through a null pointer, 2: an abort,
// 3: a stack overflow, 4: an integer division by zero, 5: a fault line, as the emulated chip
// prints for a core fault, and it goes on running).
#include <cstdlib>

#include "hw_api.h"

namespace {

volatile int g_zero = 0;
volatile int g_seven = 7;
volatile int g_never = -1;  // a depth never reached
int* volatile g_nowhere = nullptr;

// Each frame keeps a buffer the compiler cannot drop, so the recursion runs out of stack.
int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return depth == g_never ? 0 : recurse(depth + 1) + frame[0];
}

}  // namespace

// The report must name the store's line: numbered here so the test need not count.
#line 100
extern "C" __attribute__((noinline)) void fixture_store_to_null() {
  *g_nowhere = 1;
}

extern "C" void Reset_Handler() {
  sim_hw_note("fixture waiting for a touch");
  while (!sim_hw_finger_present()) sim_hw_idle();
  sim_hw_note("fixture crashing");
  switch (sim_hw_finger_id()) {
    case 1: fixture_store_to_null(); break;
    case 2: std::abort();
    case 3: sim_hw_note(recurse(0) ? "" : ""); break;
    case 4: g_zero = g_seven / g_zero; break;
    case 5: sim_hw_note("fault core: planted by the test"); break;
  }
  for (;;) sim_hw_idle();
}
