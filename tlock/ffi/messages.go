package main

// The failure texts of the library, in the order in which the checks run.
// Callers show them to the user and compare them, so they never change.

// Checks made on the arguments of zelvane_tlock_encrypt_v1.
const (
	msgKeyPointerNull      = "K_vault pointer is null"
	msgNetworkPointerNull  = "drand network pointer is null"
	msgNetworkNotUTF8      = "drand network must be UTF-8"
	msgKeyLength           = "K_vault must be 32 bytes"
	msgRoundNotPositive    = "target drand round must be positive"
	msgEncryptionFailed    = "drand time-lock encryption failed"
	msgArmorFinalization   = "age armor writer finalization failed"
	msgArmorNotASCII       = "age armor must contain only ASCII"
	msgArmorNotUTF8        = "age armor must be UTF-8"
	msgParameterInvalidHex = " must be valid hex"
)

// Checks made on the arguments of zelvane_tlock_decrypt_v1 (with the shared
// network, round and parameter texts above).
const (
	msgCiphertextPointerNull = "time-lock ciphertext pointer is null"
	msgSignaturePointerNull  = "drand beacon signature pointer is null"
	msgOutputSize            = "Share A output must contain exactly 32 bytes"
	msgClockBeforeEpoch      = "system clock precedes the Unix epoch"
	msgNotBeforeNegative     = "time-lock not-before must be non-negative"
	msgCiphertextSize        = "time-lock ciphertext size is invalid"
	msgNotBeforeNotElapsed   = "time-lock not-before has not elapsed"
	msgSignatureSize         = "quicknet beacon signature must be 48 bytes"
	msgTransportInvalid      = "time-lock ciphertext transport is invalid"
	msgHeaderInvalid         = "time-lock ciphertext header is invalid"
	msgBindingInvalid        = "time-lock ciphertext binding is invalid"
	msgDecryptionFailed      = "drand time-lock decryption failed"
)

// Network name refusals.
const (
	msgMainnetNotEnabled  = "drand-mainnet native tlock is not enabled; use drand-quicknet"
	msgUnsupportedNetwork = "unsupported drand network: "
)

// failure is a refusal with one of the texts above; it becomes the "error"
// member of the result text.
type failure string

func (f failure) Error() string { return string(f) }
