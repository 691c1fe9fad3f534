package main

// The drand time-lock scheme (identity-based encryption over BLS12-381 keyed
// to a beacon round) as an age recipient and identity: it wraps the 16-byte
// age file key into a "tlock" stanza and unwraps it again with the round's
// beacon signature. The group arithmetic, hash-to-curve and pairing come from
// circl; this file only composes them the way the published scheme does.

import (
	"bytes"
	"crypto/rand"
	"crypto/sha256"
	"encoding/binary"
	"encoding/hex"
	"errors"
	"hash"
	"strconv"

	"filippo.io/age"
	bls "github.com/cloudflare/circl/ecc/bls12381"
)

const (
	timeLockStanzaType = "tlock"
	// Domain separation tag with which a round identity is hashed into G1
	// (RFC 9380 hash_to_curve, random-oracle variant).
	roundIdentityTag = "BLS_SIG_BLS12381G1_XMD:SHA-256_SSWU_RO_NUL_"

	fileKeySize         = 16 // age file key: the message that the scheme encrypts
	sigmaSize           = 16
	g2CompressedSize    = 96
	beaconSignatureSize = 48
	stanzaBodySize      = g2CompressedSize + sigmaSize + fileKeySize

	labelH2 = "IBE-H2"
	labelH3 = "IBE-H3"
	labelH4 = "IBE-H4"
)

var (
	errNoTimeLockStanza    = errors.New("the header holds no single tlock stanza")
	errStanzaArguments     = errors.New("the tlock stanza arguments are malformed")
	errStanzaBinding       = errors.New("the tlock stanza names another round or chain")
	errStanzaBody          = errors.New("the tlock stanza body is malformed")
	errFileKeySize         = errors.New("the file key is not 16 bytes")
	errNoScalar            = errors.New("no scalar below the group order")
	errPublicKeyInvalid    = errors.New("the network public key is not a G2 point")
	errSignatureInvalid    = errors.New("the beacon signature is not a G1 point")
	errCiphertextNotOpened = errors.New("the tlock stanza does not open with this signature")
)

// timeLockHeader is what a tlock stanza names: the round and the chain hash.
type timeLockHeader struct {
	round     uint64
	chainHash []byte
}

// findTimeLockStanza returns the one tlock stanza of a header. Writers put
// exactly one there; a header with none, or with several (which would leave
// it open which one the binding check speaks for), is refused.
func findTimeLockStanza(stanzas []*age.Stanza) (*age.Stanza, error) {
	var found *age.Stanza
	for _, s := range stanzas {
		if s.Type != timeLockStanzaType {
			continue
		}
		if found != nil {
			return nil, errNoTimeLockStanza
		}
		found = s
	}
	if found == nil {
		return nil, errNoTimeLockStanza
	}
	return found, nil
}

// parseTimeLockStanza reads the stanza's arguments: the round in canonical
// decimal and the chain hash in hexadecimal.
func parseTimeLockStanza(s *age.Stanza) (timeLockHeader, error) {
	if len(s.Args) != 2 {
		return timeLockHeader{}, errStanzaArguments
	}
	roundText := s.Args[0]
	round, err := strconv.ParseUint(roundText, 10, 64)
	if err != nil || strconv.FormatUint(round, 10) != roundText {
		return timeLockHeader{}, errStanzaArguments
	}
	chainHash, err := hex.DecodeString(s.Args[1])
	if err != nil {
		return timeLockHeader{}, errStanzaArguments
	}
	return timeLockHeader{round: round, chainHash: chainHash}, nil
}

// roundIdentity is Q = hash_to_curve(SHA-256(round as 8 big-endian bytes)),
// the G1 point that the network signs as its beacon of that round.
func roundIdentity(round uint64) *bls.G1 {
	var roundBytes [8]byte
	binary.BigEndian.PutUint64(roundBytes[:], round)
	identity := sha256.Sum256(roundBytes[:])
	q := new(bls.G1)
	q.Hash(identity[:], []byte(roundIdentityTag))
	return q
}

// timeLockRecipient wraps the age file key to one round of a network.
type timeLockRecipient struct {
	round     uint64
	chainHash []byte
	publicKey []byte // the network's G2 public key, compressed

	// wrappedKey is age's own file key as handed to Wrap. age uses it only
	// until Encrypt returns (header MAC and payload key), so the caller wipes
	// it through this reference afterwards.
	wrappedKey []byte
}

var _ age.Recipient = (*timeLockRecipient)(nil)

func (t *timeLockRecipient) Wrap(fileKey []byte) ([]*age.Stanza, error) {
	t.wrappedKey = fileKey
	var publicKey bls.G2
	if len(t.publicKey) != g2CompressedSize || publicKey.SetBytes(t.publicKey) != nil {
		return nil, errPublicKeyInvalid
	}
	body, err := sealFileKey(&publicKey, t.round, fileKey)
	if err != nil {
		return nil, err
	}
	return []*age.Stanza{{
		Type: timeLockStanzaType,
		Args: []string{strconv.FormatUint(t.round, 10), hex.EncodeToString(t.chainHash)},
		Body: body,
	}}, nil
}

// sealFileKey encrypts the 16-byte file key to the identity of round under
// the network key: U = r·g2, V = σ ⊕ H2(e(r·Q, P)), W = M ⊕ H4(σ) with
// r = H3(σ, M) and σ fresh; the stanza body is U ‖ V ‖ W.
func sealFileKey(publicKey *bls.G2, round uint64, fileKey []byte) ([]byte, error) {
	if len(fileKey) != fileKeySize {
		return nil, errFileKeySize
	}
	sigma := make([]byte, sigmaSize)
	defer wipe(sigma)
	if _, err := rand.Read(sigma); err != nil {
		return nil, err
	}
	r, err := h3(sigma, fileKey)
	if err != nil {
		return nil, err
	}
	defer r.SetUint64(0)

	var u bls.G2
	u.ScalarMult(r, bls.G2Generator())
	var rq bls.G1
	rq.ScalarMult(r, roundIdentity(round))
	defer rq.SetIdentity()
	g := bls.Pair(&rq, publicKey)
	defer g.SetIdentity()

	sigmaMask, err := h2(g)
	if err != nil {
		return nil, err
	}
	defer wipe(sigmaMask)
	keyMask := h4(sigma)
	defer wipe(keyMask)

	body := make([]byte, 0, stanzaBodySize)
	body = append(body, u.BytesCompressed()...)
	body = appendXOR(body, sigma, sigmaMask)
	body = appendXOR(body, fileKey, keyMask)
	return body, nil
}

// timeLockIdentity unwraps the file key of a tlock stanza for one round and
// chain with that round's beacon signature.
type timeLockIdentity struct {
	round     uint64
	chainHash []byte
	signature []byte // compressed G1 point, 48 bytes

	// unwrappedKey is the file key handed to age; age is done with it when
	// Decrypt returns (header MAC and payload key), and the caller wipes it.
	unwrappedKey []byte
}

var _ age.Identity = (*timeLockIdentity)(nil)

func (t *timeLockIdentity) Unwrap(stanzas []*age.Stanza) ([]byte, error) {
	stanza, err := findTimeLockStanza(stanzas)
	if err != nil {
		return nil, err
	}
	header, err := parseTimeLockStanza(stanza)
	if err != nil {
		return nil, err
	}
	if header.round != t.round || !bytes.Equal(header.chainHash, t.chainHash) {
		return nil, errStanzaBinding
	}
	var signature bls.G1
	if len(t.signature) != beaconSignatureSize || signature.SetBytes(t.signature) != nil {
		return nil, errSignatureInvalid
	}
	fileKey, err := openFileKey(&signature, stanza.Body)
	if err != nil {
		return nil, err
	}
	t.unwrappedKey = fileKey
	return fileKey, nil
}

// openFileKey reverses sealFileKey with the beacon S of the round:
// σ = V ⊕ H2(e(S, U)), M = W ⊕ H4(σ), and it accepts M only when
// H3(σ, M)·g2 gives back U, so a wrong signature or a damaged body fails.
func openFileKey(signature *bls.G1, body []byte) ([]byte, error) {
	if len(body) != stanzaBodySize {
		return nil, errStanzaBody
	}
	var u bls.G2
	if u.SetBytes(body[:g2CompressedSize]) != nil {
		return nil, errStanzaBody
	}
	v := body[g2CompressedSize : g2CompressedSize+sigmaSize]
	w := body[g2CompressedSize+sigmaSize:]

	g := bls.Pair(signature, &u)
	defer g.SetIdentity()
	sigmaMask, err := h2(g)
	if err != nil {
		return nil, err
	}
	defer wipe(sigmaMask)
	sigma := appendXOR(make([]byte, 0, sigmaSize), v, sigmaMask)
	defer wipe(sigma)
	keyMask := h4(sigma)
	defer wipe(keyMask)
	fileKey := appendXOR(make([]byte, 0, fileKeySize), w, keyMask)

	r, err := h3(sigma, fileKey)
	if err != nil {
		wipe(fileKey)
		return nil, err
	}
	defer r.SetUint64(0)
	var expected bls.G2
	expected.ScalarMult(r, bls.G2Generator())
	if !expected.IsEqual(&u) {
		wipe(fileKey)
		return nil, errCiphertextNotOpened
	}
	return fileKey, nil
}

// h2 is the first 16 bytes of SHA-256("IBE-H2" ‖ bytes(g)), bytes(g) being
// the 576-byte form of the GT element that circl's MarshalBinary writes.
func h2(g *bls.Gt) ([]byte, error) {
	gBytes, err := g.MarshalBinary()
	if err != nil {
		return nil, err
	}
	defer wipe(gBytes)
	return truncatedDigest(sigmaSize, []byte(labelH2), gBytes), nil
}

// h4 is the first 16 bytes of SHA-256("IBE-H4" ‖ σ).
func h4(sigma []byte) []byte {
	return truncatedDigest(fileKeySize, []byte(labelH4), sigma)
}

// h3 derives the scalar r from σ and the message: h = SHA-256("IBE-H3" ‖ σ ‖ M),
// then for i = 1, 2, … d = SHA-256(i as 2 little-endian bytes ‖ h) with its top
// bit cleared, until d read big-endian is below the group order.
func h3(sigma, message []byte) (*bls.Scalar, error) {
	seed := digest(sha256.New(), []byte(labelH3), sigma, message)
	defer wipe(seed)
	var counter [2]byte
	r := new(bls.Scalar)
	for i := 1; i <= 0xffff; i++ {
		binary.LittleEndian.PutUint16(counter[:], uint16(i))
		candidate := digest(sha256.New(), counter[:], seed)
		candidate[0] >>= 1
		err := r.UnmarshalBinary(candidate) // refuses values not below the order
		wipe(candidate)
		if err == nil {
			return r, nil
		}
	}
	return nil, errNoScalar
}

func digest(h hash.Hash, parts ...[]byte) []byte {
	for _, p := range parts {
		h.Write(p)
	}
	return h.Sum(nil)
}

func truncatedDigest(size int, parts ...[]byte) []byte {
	full := digest(sha256.New(), parts...)
	out := make([]byte, size)
	copy(out, full)
	wipe(full)
	return out
}

func appendXOR(dst, a, b []byte) []byte {
	for i := range a {
		dst = append(dst, a[i]^b[i])
	}
	return dst
}
