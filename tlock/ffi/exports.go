package main

// The four C functions of the library. They only turn C arguments into Go
// values (views of the caller's memory, never kept past the call) and the
// result into a string from the C allocator; zelvane_tlock_ffi.h declares
// them with const-correct types and the same ABI.

/*
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
*/
import "C"

import (
	"strings"
	"time"
	"unsafe"
)

// callerViewLimit bounds the views made of caller buffers. No rule accepts
// more than 65536 bytes, so a longer buffer is seen as callerViewLimit+1
// bytes: its length is wrong either way and its contents are never read.
const callerViewLimit = 1 << 20

// callerBytes views length bytes at p without copying; nil for a null p.
func callerBytes(p unsafe.Pointer, length C.size_t) []byte {
	if p == nil {
		return nil
	}
	n := uint64(length)
	if n > callerViewLimit {
		n = callerViewLimit + 1
	}
	return unsafe.Slice((*byte)(p), int(n))
}

// callerText views the bytes of a NUL-terminated string; nil for null.
func callerText(p *C.char) []byte {
	if p == nil {
		return nil
	}
	return callerBytes(unsafe.Pointer(p), C.strlen(p))
}

// resultString copies a result text into memory from malloc, released by
// zelvane_tlock_string_free. A text with a zero byte cannot be a C string
// and gives null.
func resultString(text string) *C.char {
	if strings.IndexByte(text, 0) >= 0 {
		return nil
	}
	return C.CString(text)
}

//export zelvane_tlock_encrypt_v1
func zelvane_tlock_encrypt_v1(key *C.uint8_t, keyLength C.size_t, targetRound C.uint64_t,
	drandNetwork *C.char) *C.char {
	return resultString(guarded(msgEncryptionFailed, func() string {
		return encryptCall(callerBytes(unsafe.Pointer(key), keyLength), uint64(targetRound),
			callerText(drandNetwork))
	}))
}

//export zelvane_tlock_decrypt_v1
func zelvane_tlock_decrypt_v1(ciphertext *C.uint8_t, ciphertextLength C.size_t,
	expectedRound C.uint64_t, drandNetwork *C.char, signature *C.uint8_t,
	signatureLength C.size_t, notBefore C.int64_t, shareOut *C.uint8_t,
	shareOutLength C.size_t) *C.char {
	return resultString(guarded(msgDecryptionFailed, func() string {
		return decryptCall(callerBytes(unsafe.Pointer(ciphertext), ciphertextLength),
			uint64(expectedRound), callerText(drandNetwork),
			callerBytes(unsafe.Pointer(signature), signatureLength), int64(notBefore),
			callerBytes(unsafe.Pointer(shareOut), shareOutLength), time.Now)
	}))
}

//export zelvane_tlock_string_free
func zelvane_tlock_string_free(text *C.char) {
	defer func() { _ = recover() }()
	if text != nil {
		C.free(unsafe.Pointer(text))
	}
}

//export zelvane_tlock_version_v1
func zelvane_tlock_version_v1() *C.char {
	defer func() { _ = recover() }()
	return resultString(versionText)
}

// A c-shared library needs a main package; it is never run.
func main() {}
