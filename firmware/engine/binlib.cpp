#include "binlib.h"

#include "platform.h"

// The port reads the table: from flash on the chip; on the host the simulated board answers from
// the table the stand-in library registered when it was flashed.
extern "C" uintptr_t binlib_entry(u32 index) { return port_engine_entry(index); }
