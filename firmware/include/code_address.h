// The address of firmware code as the chip sees it, for log lines that print function pointers.
// On the host the image is loaded wherever the loader puts it, so the simulated board maps code
// to its offset in the image above the flash base, and the same run always logs the same text.
#pragma once
#include <stdint.h>

#if defined(LOCKFIRM_TARGET)
static inline uint32_t code_address(const void* code) { return (uint32_t)(uintptr_t)code; }
#else
#ifdef __cplusplus
extern "C" {
#endif
uint32_t sim_code_address(const void* code);
#ifdef __cplusplus
}
#endif
static inline uint32_t code_address(const void* code) { return sim_code_address(code); }
#endif
