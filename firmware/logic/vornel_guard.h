// Protocol A's limit on password guessing: after VN_PWD_MAX_FAILS wrong passwords (unlock or the
// old password of a change) every password request is refused for VN_PWD_REFUSE_MS without
// comparing. The count and the refusal are kept in flash, so neither a reconnection nor a
// restart ends them; a restart during a refusal starts its full period again.
//
// Every attempt is counted in flash before its password is compared, and a right password then
// clears the count: the comparison's result (its reply, its motor run, even how long it takes)
// cannot leave the lock before the guess is counted, so no power cut lets a guess go uncounted.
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
// Counts one attempt in flash before it is compared; 1 when the password may be compared, 0 when
// it is refused (a refusal running, or the count could not be stored).
u8 vornelPwdAttempt(void);
// The attempt counted last was the right password: clears the count.
void vornelPwdRight(void);

#ifdef __cplusplus
}
#endif
