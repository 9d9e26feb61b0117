// AES-128 (FIPS-197) on single 16-byte blocks, electronic-codebook form: no chaining, no
// initialisation vector, no padding. The key schedule is expanded on the stack for every call,
// so nothing outlives a call and no heap is used.
#pragma once
#include <stdint.h>

#define AES_KEY_LEN 16
#define AES_BLOCK_LEN 16

#ifdef __cplusplus
extern "C" {
#endif

void AES128_ECB_encrypt(const uint8_t* input, const uint8_t* key, uint8_t* output);
void AES128_ECB_decrypt(const uint8_t* input, const uint8_t* key, uint8_t* output);

#ifdef __cplusplus
}
#endif
