// The host protocol's dispatcher: the command table, the password
// gate, the routing of data packets and acknowledgements to the transfer tasks, and the entries
// for delimited frames (qvFsmTask_v2) and for a byte-by-byte receive path (fsmTask).
#pragma once
#include "host_codes.h"
#include "host_link.h"  // qvFsmTask_v2, declared for the board layer
#include "lock_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Only these commands run on the byte-polling entry while an emulated protocol is selected.
#define IS_QUORVEX_COMPATIBLE_PELSAR_VAILD_FUNC(code) ((code) == SWITCH_PROTOCOL || (code) == HAND_SHAKE)

typedef void (*fsmFrameFunc)(void);
extern fsmFrameFunc g_frame_func[FRAME_MAX];

// Start-up: installs the handlers and resets the transfer state.
void fsmInit(void);
// Byte-polling entries: CH is a received byte, or negative when none is waiting.
void fsmTask(s32 ch);
void qvFsmTask(s32 ch);
void qvOpenCmdForOtherProtocol(s32 ch);
// A handler's last step: back to idle, and the reply [request code, STATUS].
void fsmIdleReply(u8 status);

#ifdef __cplusplus
}
#endif
