package main

import (
	"bytes"
	"crypto/rand"
	"encoding/hex"
	"errors"
	"testing"

	"filippo.io/age"
	bls "github.com/cloudflare/circl/ecc/bls12381"
)

// A real quicknet beacon: round 657413 and its signature.
const (
	beaconRound        = 657413
	beaconSignatureHex = "b713718a38ae728dfd477991af2822e08d2f305e47718cef9f7848ce4050e7be" +
		"41076862b98fad56e91a6b85b89cd97b"
	// The compressed G1 generator: a valid point that is no beacon.
	g1GeneratorHex = "97f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac58" +
		"6c55e83ff97a1aeffb3af00adb22c6bb"
)

func mustHex(t testing.TB, text string) []byte {
	t.Helper()
	b, err := hex.DecodeString(text)
	if err != nil {
		t.Fatal(err)
	}
	return b
}

func mustG1(t testing.TB, text string) *bls.G1 {
	t.Helper()
	var p bls.G1
	if err := p.SetBytes(mustHex(t, text)); err != nil {
		t.Fatal(err)
	}
	return &p
}

func quicknetKey(t testing.TB) *bls.G2 {
	t.Helper()
	var p bls.G2
	if err := p.SetBytes(mustHex(t, quicknetPublicKeyHex)); err != nil {
		t.Fatal(err)
	}
	return &p
}

// The real beacon checks the round identity (big-endian round, SHA-256,
// hash-to-curve tag) and the network key: e(S, g2) = e(Q(round), P).
func TestQuicknetBeaconVerifiesAsBLSSignature(t *testing.T) {
	signature := mustG1(t, beaconSignatureHex)
	verifies := func(round uint64) bool {
		s := *signature
		left := bls.Pair(&s, bls.G2Generator())
		right := bls.Pair(roundIdentity(round), quicknetKey(t))
		return left.IsEqual(right)
	}
	if !verifies(beaconRound) {
		t.Fatal("the beacon of round 657413 does not verify against the quicknet key")
	}
	if verifies(beaconRound + 1) {
		t.Fatal("the beacon of round 657413 verifies for round 657414")
	}
}

func TestSealedFileKeyOpensOnlyWithTheRoundsBeacon(t *testing.T) {
	fileKey := make([]byte, fileKeySize)
	if _, err := rand.Read(fileKey); err != nil {
		t.Fatal(err)
	}
	body, err := sealFileKey(quicknetKey(t), beaconRound, fileKey)
	if err != nil {
		t.Fatal(err)
	}
	if len(body) != stanzaBodySize {
		t.Fatalf("body of %d bytes", len(body))
	}

	opened, err := openFileKey(mustG1(t, beaconSignatureHex), body)
	if err != nil || !bytes.Equal(opened, fileKey) {
		t.Fatalf("opened %x, %v; want %x", opened, err, fileKey)
	}

	damaged := func(offset int) []byte {
		d := append([]byte(nil), body...)
		d[offset] ^= 0x01
		return d
	}
	cases := []struct {
		name      string
		signature string
		body      []byte
	}{
		{"another valid G1 point", g1GeneratorHex, body},
		{"damaged sigma part", beaconSignatureHex, damaged(g2CompressedSize)},
		{"damaged key part", beaconSignatureHex, damaged(stanzaBodySize - 1)},
		{"U not a G2 point", beaconSignatureHex, damaged(40)},
		{"body one byte short", beaconSignatureHex, body[:stanzaBodySize-1]},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			if key, err := openFileKey(mustG1(t, c.signature), c.body); err == nil {
				t.Fatalf("opened %x", key)
			}
		})
	}
}

func TestSealingUsesFreshRandomness(t *testing.T) {
	fileKey := make([]byte, fileKeySize)
	first, err := sealFileKey(quicknetKey(t), beaconRound, fileKey)
	if err != nil {
		t.Fatal(err)
	}
	second, err := sealFileKey(quicknetKey(t), beaconRound, fileKey)
	if err != nil {
		t.Fatal(err)
	}
	if bytes.Equal(first, second) {
		t.Fatal("two seals of one key are equal")
	}
}

func TestTimeLockStanzaRules(t *testing.T) {
	chain := quicknetChainHashHex
	stanza := func(typ string, args ...string) *age.Stanza {
		return &age.Stanza{Type: typ, Args: args, Body: make([]byte, stanzaBodySize)}
	}
	cases := []struct {
		name    string
		stanzas []*age.Stanza
		round   uint64
		wantErr error
	}{
		{"one tlock stanza", []*age.Stanza{stanza("tlock", "657413", chain)}, 657413, nil},
		{"other stanza types are passed over",
			[]*age.Stanza{stanza("X25519", "abc"), stanza("tlock", "1", chain)}, 1, nil},
		{"upper-case chain hash decodes to the same bytes",
			[]*age.Stanza{stanza("tlock", "5", "52DB9BA70E0CC0F6EAF7803DD07447A1F5477735FD3F661792BA94600C84E971")}, 5, nil},
		{"no tlock stanza", []*age.Stanza{stanza("X25519", "abc")}, 0, errNoTimeLockStanza},
		{"two tlock stanzas",
			[]*age.Stanza{stanza("tlock", "1", chain), stanza("tlock", "2", chain)}, 0, errNoTimeLockStanza},
		{"one argument", []*age.Stanza{stanza("tlock", "657413")}, 0, errStanzaArguments},
		{"three arguments", []*age.Stanza{stanza("tlock", "657413", chain, "x")}, 0, errStanzaArguments},
		{"leading zero in the round", []*age.Stanza{stanza("tlock", "0657413", chain)}, 0, errStanzaArguments},
		{"signed round", []*age.Stanza{stanza("tlock", "+657413", chain)}, 0, errStanzaArguments},
		{"round above 64 bits", []*age.Stanza{stanza("tlock", "18446744073709551616", chain)}, 0, errStanzaArguments},
		{"chain hash not hex", []*age.Stanza{stanza("tlock", "657413", "xyz")}, 0, errStanzaArguments},
		{"chain hash of odd length", []*age.Stanza{stanza("tlock", "657413", chain[1:])}, 0, errStanzaArguments},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			s, err := findTimeLockStanza(c.stanzas)
			var header timeLockHeader
			if err == nil {
				header, err = parseTimeLockStanza(s)
			}
			if !errors.Is(err, c.wantErr) {
				t.Fatalf("error %v, want %v", err, c.wantErr)
			}
			if err == nil && (header.round != c.round || hex.EncodeToString(header.chainHash) != chain) {
				t.Fatalf("header %d %x", header.round, header.chainHash)
			}
		})
	}
}
