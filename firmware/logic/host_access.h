// Host commands that decide who the module answers: the password (set, and verified to open the
// dispatcher's password gate), the device address the frames must carry, and the handshake.
// Each is a handler of the dispatcher's table; parameters come from g_recv_buff.
#pragma once
#include "lock_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void fsmSetPwd(void);
void fsmVfyPwd(void);
// The reply leaves with the old address, the one the host sent the request to.
void fsmSetAddr(void);
void fsmHandshake(void);
// 1 when request bytes 1..4 are the stored password (read afresh from flash).
u8 fsmPasswordMatches(void);

#ifdef __cplusplus
}
#endif
