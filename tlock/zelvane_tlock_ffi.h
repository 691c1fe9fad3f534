/*
 * zelvane_tlock_ffi: time-lock encryption of a 32-byte key to a drand
 * quicknet round, and its decryption with that round's beacon signature.
 *
 * The library is loaded at run time by absolute path and called through
 * these four functions. Every call is synchronous and keeps no state.
 * Encrypt and decrypt answer with one compact JSON object as a
 * NUL-terminated UTF-8 string:
 *
 *   encrypt success  {"drandNetwork":"drand-quicknet","ok":true,
 *                     "timeLockCiphertext":"<armored text>","timeLockRound":<round>}
 *   decrypt success  {"ok":true}
 *   failure          {"error":"<message>","ok":false}
 *
 * Every returned string belongs to the caller, who releases it with
 * zelvane_tlock_string_free and nothing else. A null result is a failure.
 * The library reads the caller's buffers only during the call and keeps no
 * pointer to them; the output buffer of a decrypt is written only on success.
 *
 * The library is built in Go: once loaded it is never unloaded (dlclose
 * leaves it mapped), so load it from one path only.
 */
#ifndef ZELVANE_TLOCK_FFI_H
#define ZELVANE_TLOCK_FFI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Time-locks the key_length bytes at key (which must be 32) to target_round
 * of drand_network ("drand-quicknet"). */
char* zelvane_tlock_encrypt_v1(const uint8_t* key, size_t key_length, uint64_t target_round, const char* drand_network);

/* Opens a time-lock ciphertext (armored, binary or base64 age file) locked to
 * expected_round of drand_network with the round's 48-byte beacon signature,
 * once the system clock has reached not_before_unix_seconds. On success, and
 * only then, the 32 key bytes are written to share_out (share_out_length must
 * be 32). */
char* zelvane_tlock_decrypt_v1(const uint8_t* ciphertext, size_t ciphertext_length, uint64_t expected_round,
                               const char* drand_network, const uint8_t* beacon_signature,
                               size_t beacon_signature_length, int64_t not_before_unix_seconds, uint8_t* share_out,
                               size_t share_out_length);

/* Releases a string returned by this library; null is ignored. */
void zelvane_tlock_string_free(char* text);

/* Returns "zelvane-tlock-ffi/0.1.0" in a new string on each call. */
char* zelvane_tlock_version_v1(void);

/* Function pointer types for looking the functions up with dlsym. */
typedef char* (*zelvane_tlock_encrypt_v1_fn)(const uint8_t*, size_t, uint64_t, const char*);
typedef char* (*zelvane_tlock_decrypt_v1_fn)(const uint8_t*, size_t, uint64_t, const char*, const uint8_t*, size_t,
                                             int64_t, uint8_t*, size_t);
typedef void (*zelvane_tlock_string_free_fn)(char*);
typedef char* (*zelvane_tlock_version_v1_fn)(void);

#ifdef __cplusplus
}
#endif

#endif /* ZELVANE_TLOCK_FFI_H */
