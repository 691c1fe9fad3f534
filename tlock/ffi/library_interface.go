package main

// The calls of the C interface on Go values: a nil slice stands for a null
// pointer. The argument checks run here in their fixed order, before the
// encryption and decryption rules.

import (
	"errors"
	"time"
	"unicode/utf8"
)

const versionText = "zelvane-tlock-ffi/0.1.0"

// testHookPlaintextReleased receives decryptCall's plaintext buffer as the
// call returns, after the buffer has been wiped. In the library it does
// nothing and nothing sets it (it is unexported, and the package is a
// c-shared main that no other package imports); the Go tests set it to read
// what the wipe left. It only ever sees the buffer once wiped, so it cannot
// hand out a key.
var testHookPlaintextReleased = func([]byte) {}

// encryptCall answers zelvane_tlock_encrypt_v1.
func encryptCall(key []byte, round uint64, network []byte) string {
	if key == nil {
		return failureText(msgKeyPointerNull)
	}
	if network == nil {
		return failureText(msgNetworkPointerNull)
	}
	if !utf8.Valid(network) {
		return failureText(msgNetworkNotUTF8)
	}
	result, err := encryptKey(key, round, string(network))
	if err != nil {
		return failureText(failureMessage(err, msgEncryptionFailed))
	}
	return encryptSuccessText(result)
}

// decryptCall answers zelvane_tlock_decrypt_v1. out is written only on
// success; clock gives the current time.
func decryptCall(ciphertext []byte, round uint64, network []byte, signature []byte,
	notBefore int64, out []byte, clock func() time.Time) string {
	if ciphertext == nil {
		return failureText(msgCiphertextPointerNull)
	}
	if network == nil {
		return failureText(msgNetworkPointerNull)
	}
	if signature == nil {
		return failureText(msgSignaturePointerNull)
	}
	if out == nil || len(out) != keySize {
		return failureText(msgOutputSize)
	}
	if !utf8.Valid(network) {
		return failureText(msgNetworkNotUTF8)
	}
	now := clock()
	if now.Before(time.Unix(0, 0)) {
		return failureText(msgClockBeforeEpoch)
	}
	if notBefore < 0 {
		return failureText(msgNotBeforeNegative)
	}

	plain := make([]byte, keySize+1)
	// Deferred calls run last-registered first: the buffer is wiped, then
	// handed to the release hook.
	defer testHookPlaintextReleased(plain)
	defer wipe(plain)
	err := decryptKey(ciphertext, round, string(network), signature, notBefore, now.Unix(), plain)
	if err != nil {
		return failureText(failureMessage(err, msgDecryptionFailed))
	}
	copy(out, plain[:keySize])
	return decryptSuccessText
}

// failureMessage is the text of a rule's failure; any other error (none is
// expected) reports the operation as failed.
func failureMessage(err error, operationFailed string) string {
	var f failure
	if errors.As(err, &f) {
		return string(f)
	}
	return operationFailed
}

// guarded runs one call and turns a panic inside it into the operation's
// failure text, so that no panic reaches the C caller. Deferred wipes of the
// call have run by then.
func guarded(operationFailed string, call func() string) (text string) {
	defer func() {
		if recover() != nil {
			text = failureText(operationFailed)
		}
	}()
	return call()
}
