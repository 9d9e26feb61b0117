// The simulated chip's part of the vendor library: feeding the watchdog is where the lock task
// loop ends a batch, so the board idles to its next event there; and the C runtime entry.
#include "hw_api.h"
#include "startup.h"
#include "vendor_support.h"

extern "C" int lockfirm_main(void);

extern "C" {

void WDT_FeedDog(void) {
  sim_hw_watchdog_feed();
  sim_hw_idle();
}

// Data and bss are fresh with every load of the image, so the runtime only has to enter main.
void __main(void) { lockfirm_main(); }

}  // extern "C"
