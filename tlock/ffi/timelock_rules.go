package main

// Encryption of a 32-byte key to a drand quicknet round into an armored age
// file, and its decryption with the round's beacon signature. Each rule runs
// in a fixed order and the first one that fails decides the failure text.

import (
	"bytes"
	"encoding/base64"
	"encoding/hex"
	"errors"
	"io"
	"strings"
	"unicode"
	"unicode/utf8"

	"filippo.io/age"
	"filippo.io/age/armor"
)

const (
	keySize = 32

	quicknetNetworkName  = "drand-quicknet"
	quicknetChainHashHex = "52db9ba70e0cc0f6eaf7803dd07447a1f5477735fd3f661792ba94600c84e971"
	quicknetPublicKeyHex = "83cf0f2896adee7eb8b5f01fcad3912212c437e0073e911fb90022d3e760183c" +
		"8c4b450b6a0a6c3ac6a5776a2d1064510d1fec758c921cc22b0e17e63aaf4bcb" +
		"5ed66304de9cf809bd274ca73bab4af5a6e9c76a4bc09e76eae8991ef5ece45a"
	quicknetChainHashLabel = "quicknet chain hash"
	quicknetPublicKeyLabel = "quicknet public key"

	minCiphertextSize = 64
	maxCiphertextSize = 65536

	// The age v1 version line with its line feed: the first bytes of every
	// binary age file.
	ageVersionLine = "age-encryption.org/v1\n"
)

// normalizeNetwork trims Unicode white space, lower-cases A to Z and maps
// the name to the one supported network.
func normalizeNetwork(name string) (string, error) {
	trimmed := strings.TrimFunc(name, unicode.IsSpace)
	lowered := []byte(trimmed)
	for i, c := range lowered {
		if 'A' <= c && c <= 'Z' {
			lowered[i] = c + ('a' - 'A')
		}
	}
	switch normalized := string(lowered); normalized {
	case "quicknet", "drand-quicknet":
		return quicknetNetworkName, nil
	case "mainnet", "drand-mainnet":
		return "", failure(msgMainnetNotEnabled)
	default:
		return "", failure(msgUnsupportedNetwork + normalized)
	}
}

type quicknetParameters struct {
	chainHash []byte
	publicKey []byte // compressed G2 point
}

func decodeQuicknetParameters() (quicknetParameters, error) {
	chainHash, err := decodeParameter(quicknetChainHashLabel, quicknetChainHashHex)
	if err != nil {
		return quicknetParameters{}, err
	}
	publicKey, err := decodeParameter(quicknetPublicKeyLabel, quicknetPublicKeyHex)
	if err != nil {
		return quicknetParameters{}, err
	}
	return quicknetParameters{chainHash: chainHash, publicKey: publicKey}, nil
}

func decodeParameter(label, text string) ([]byte, error) {
	decoded, err := hex.DecodeString(text)
	if err != nil {
		return nil, failure(label + msgParameterInvalidHex)
	}
	return decoded, nil
}

// timeLockCiphertext is a successful encryption: the armored text, the round
// it is locked to and the normalized network name.
type timeLockCiphertext struct {
	armored string
	round   uint64
	network string
}

// encryptKey time-locks the 32 key bytes to round.
func encryptKey(key []byte, round uint64, networkName string) (timeLockCiphertext, error) {
	if len(key) != keySize {
		return timeLockCiphertext{}, failure(msgKeyLength)
	}
	if round == 0 {
		return timeLockCiphertext{}, failure(msgRoundNotPositive)
	}
	network, err := normalizeNetwork(networkName)
	if err != nil {
		return timeLockCiphertext{}, err
	}
	params, err := decodeQuicknetParameters()
	if err != nil {
		return timeLockCiphertext{}, err
	}

	// age's armor writer cannot fail to open; it ends lines with LF, which
	// crlfWriter turns into the CR LF that this armor uses.
	var out bytes.Buffer
	armored := armor.NewWriter(&crlfWriter{dst: &out})
	recipient := &timeLockRecipient{round: round, chainHash: params.chainHash, publicKey: params.publicKey}
	err = sealFile(armored, recipient, key)
	wipe(recipient.wrappedKey)
	if err != nil {
		return timeLockCiphertext{}, failure(msgEncryptionFailed)
	}
	if err := armored.Close(); err != nil {
		return timeLockCiphertext{}, failure(msgArmorFinalization)
	}

	text := out.Bytes()
	for _, c := range text {
		if c > 127 {
			return timeLockCiphertext{}, failure(msgArmorNotASCII)
		}
	}
	if !utf8.Valid(text) {
		return timeLockCiphertext{}, failure(msgArmorNotUTF8)
	}
	return timeLockCiphertext{armored: string(text), round: round, network: network}, nil
}

// sealFile writes plaintext as an age file to the recipient into dst.
func sealFile(dst io.Writer, recipient age.Recipient, plaintext []byte) error {
	w, err := age.Encrypt(dst, recipient)
	if err != nil {
		return err
	}
	if _, err := w.Write(plaintext); err != nil {
		return err
	}
	return w.Close()
}

// crlfWriter writes everything it is given with each LF replaced by CR LF.
type crlfWriter struct {
	dst *bytes.Buffer
}

func (c *crlfWriter) Write(p []byte) (int, error) {
	for _, b := range p {
		if b == '\n' {
			c.dst.WriteByte('\r')
		}
		c.dst.WriteByte(b)
	}
	return len(p), nil
}

// decryptKey opens a time-locked key for round with the round's beacon
// signature, once now (whole Unix seconds) has reached notBefore. On success
// the 32 key bytes are in plain[:keySize]; plain has one byte more, so that
// a longer payload is noticed, and holds zeros after any failure.
func decryptKey(ciphertext []byte, round uint64, networkName string, signature []byte,
	notBefore, now int64, plain []byte) error {
	if len(ciphertext) < minCiphertextSize || len(ciphertext) > maxCiphertextSize {
		return failure(msgCiphertextSize)
	}
	if round == 0 {
		return failure(msgRoundNotPositive)
	}
	if now < notBefore {
		return failure(msgNotBeforeNotElapsed)
	}
	if _, err := normalizeNetwork(networkName); err != nil {
		return err
	}
	params, err := decodeQuicknetParameters()
	if err != nil {
		return err
	}
	if len(signature) != beaconSignatureSize {
		return failure(msgSignatureSize)
	}
	file, err := recogniseTransport(ciphertext)
	if err != nil {
		return err
	}
	header, err := readTimeLockHeader(file)
	if err != nil {
		return err
	}
	if header.round != round || !bytes.Equal(header.chainHash, params.chainHash) {
		return failure(msgBindingInvalid)
	}
	return openFile(file, round, params.chainHash, signature, plain)
}

// ageFile is a ciphertext in one of the accepted transports, ready to read.
type ageFile struct {
	data    []byte
	armored bool
}

func (f ageFile) reader() io.Reader {
	if f.armored {
		return armor.NewReader(bytes.NewReader(f.data))
	}
	return bytes.NewReader(f.data)
}

// recogniseTransport accepts, in this order, a binary age file, an armored
// one whose begin marker starts the input, and the canonical padded base64
// of a binary one.
func recogniseTransport(ciphertext []byte) (ageFile, error) {
	if bytes.HasPrefix(ciphertext, []byte(ageVersionLine)) {
		return ageFile{data: ciphertext}, nil
	}
	if bytes.HasPrefix(ciphertext, []byte(armor.Header)) {
		return ageFile{data: ciphertext, armored: true}, nil
	}
	if decoded, ok := decodeCanonicalBase64(ciphertext); ok && bytes.HasPrefix(decoded, []byte(ageVersionLine)) {
		return ageFile{data: decoded}, nil
	}
	return ageFile{}, failure(msgTransportInvalid)
}

// decodeCanonicalBase64 decodes standard padded base64 without white space
// or line breaks that re-encodes to exactly the same text.
func decodeCanonicalBase64(text []byte) ([]byte, bool) {
	if !utf8.Valid(text) || len(text)%4 != 0 {
		return nil, false
	}
	for _, c := range text {
		isBase64 := ('A' <= c && c <= 'Z') || ('a' <= c && c <= 'z') || ('0' <= c && c <= '9') ||
			c == '+' || c == '/' || c == '='
		if !isBase64 {
			return nil, false
		}
	}
	decoded, err := base64.StdEncoding.Strict().DecodeString(string(text))
	if err != nil || base64.StdEncoding.EncodeToString(decoded) != string(text) {
		return nil, false
	}
	return decoded, true
}

// errHeaderRead ends the header pass once the stanzas have been seen.
var errHeaderRead = errors.New("header read")

// headerReader is an age identity that unwraps nothing: it takes the round
// and chain hash from the tlock stanza, so that the header is read without
// decrypting anything.
type headerReader struct {
	header timeLockHeader
	err    error
}

func (h *headerReader) Unwrap(stanzas []*age.Stanza) ([]byte, error) {
	stanza, err := findTimeLockStanza(stanzas)
	if err == nil {
		h.header, err = parseTimeLockStanza(stanza)
	}
	h.err = err
	return nil, errHeaderRead
}

// readTimeLockHeader reads the round and chain hash that the file's tlock
// stanza names.
func readTimeLockHeader(file ageFile) (timeLockHeader, error) {
	probe := &headerReader{}
	_, err := age.Decrypt(file.reader(), probe)
	if !errors.Is(err, errHeaderRead) || probe.err != nil {
		return timeLockHeader{}, failure(msgHeaderInvalid)
	}
	return probe.header, nil
}

// openFile decrypts the file with the beacon signature into plain; see
// decryptKey.
func openFile(file ageFile, round uint64, chainHash, signature, plain []byte) error {
	identity := &timeLockIdentity{round: round, chainHash: chainHash, signature: signature}
	payload, err := age.Decrypt(file.reader(), identity)
	wipe(identity.unwrappedKey)
	if err != nil {
		return failure(msgDecryptionFailed)
	}
	if err := readPlaintext(payload, plain); err != nil {
		return failure(msgDecryptionFailed)
	}
	return nil
}

var errPlaintextSize = errors.New("the payload is not a 32-byte key")

// readPlaintext reads the authenticated payload to its end into buf, which
// has room for one byte more than a key. It succeeds only for exactly
// keySize bytes; on any failure buf is overwritten with zeros.
func readPlaintext(payload io.Reader, buf []byte) error {
	n := 0
	for {
		if n == len(buf) {
			wipe(buf)
			return errPlaintextSize
		}
		m, err := payload.Read(buf[n:])
		n += m
		if err == io.EOF {
			break
		}
		if err != nil {
			wipe(buf)
			return err
		}
	}
	if n != keySize {
		wipe(buf)
		return errPlaintextSize
	}
	return nil
}
