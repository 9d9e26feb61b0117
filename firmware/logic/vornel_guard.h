// Protocol A's limit on password guessing: after VN_PWD_MAX_FAILS wrong passwords (unlock or the
// old password of a change) every password request is refused for VN_PWD_REFUSE_MS without
// comparing. The count and the refusal are kept in flash, so neither a reconnection nor a
// restart ends them; a restart during a refusal starts its full period again. A right password
// clears the count.
#pragma once
#include "flash_map.h"
#include "lock_types.h"

#define VN_PWD_MAX_FAILS 5
#define VN_PWD_REFUSE_MS 60000u

#ifdef __cplusplus
extern "C" {
#endif

void vornelPwdGuardInit(void);
// Non-zero while password requests are refused.
u8 vornelPwdRefused(void);
// The outcome of one comparison.
void vornelPwdResult(u8 right);

#ifdef __cplusplus
}
#endif
