// Whether the lock's owner is at hand: an enrolled finger matched on the lock within the last
// minute, or no finger is enrolled at all (a lock fresh from the line, where any finger opens).
// Never while the matching library fails to read its id list.
// Commands over the radio that change who can open the lock, credentials or parameters, or that
// reveal fingerprint data or flash contents, run only then.
#pragma once
#include "lock_types.h"

#define OWNER_PRESENCE_MS 60000u

#ifdef __cplusplus
extern "C" {
#endif

void owner_presence_note(void);   // an enrolled finger matched on the lock (lock task)
void owner_presence_clear(void);  // the board goes to sleep: nobody is at hand any more
void owner_presence_tick(void);   // once a second: ends the minute once it is over
u8 owner_present(void);

#ifdef __cplusplus
}
#endif
