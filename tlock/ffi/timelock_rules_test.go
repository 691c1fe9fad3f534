package main

import (
	"bytes"
	"crypto/rand"
	"encoding/base64"
	"errors"
	"io"
	"os"
	"strings"
	"testing"
	"time"

	"filippo.io/age"
	"filippo.io/age/armor"
)

// The time-lock fixture of an independent implementation: LF armor for round
// 657413 and the 32 bytes it holds.
func fixture(t *testing.T) (armored, plaintext []byte) {
	t.Helper()
	armored, err := os.ReadFile("../testdata/quicknet-657413-lf.age")
	if err != nil {
		t.Fatal(err)
	}
	plainHex, err := os.ReadFile("../testdata/quicknet-657413.plaintext.hex")
	if err != nil {
		t.Fatal(err)
	}
	return armored, mustHex(t, strings.TrimSpace(string(plainHex)))
}

func fixtureBinary(t *testing.T) []byte {
	t.Helper()
	armored, _ := fixture(t)
	binary, err := io.ReadAll(armor.NewReader(bytes.NewReader(armored)))
	if err != nil {
		t.Fatal(err)
	}
	return binary
}

// decryptForTest runs the decryption rules for round 657413 on quicknet with
// the real beacon, no not-before and the current time.
func decryptForTest(t *testing.T, ciphertext []byte, round uint64) ([]byte, error) {
	t.Helper()
	plain := make([]byte, keySize+1)
	err := decryptKey(ciphertext, round, "drand-quicknet", mustHex(t, beaconSignatureHex), 0,
		time.Now().Unix(), plain)
	return plain, err
}

func TestFixtureOfAnotherImplementationDecryptsInEveryTransport(t *testing.T) {
	armoredLF, want := fixture(t)
	binary := fixtureBinary(t)
	transports := []struct {
		name string
		data []byte
	}{
		{"armor with LF", armoredLF},
		{"armor with CR LF", bytes.ReplaceAll(armoredLF, []byte("\n"), []byte("\r\n"))},
		{"binary", binary},
		{"padded base64 of the binary file", []byte(base64.StdEncoding.EncodeToString(binary))},
	}
	for _, tr := range transports {
		t.Run(tr.name, func(t *testing.T) {
			plain, err := decryptForTest(t, tr.data, beaconRound)
			if err != nil || !bytes.Equal(plain[:keySize], want) {
				t.Fatalf("got %x, %v; want %x", plain[:keySize], err, want)
			}
		})
	}
}

func TestEncryptedArmorFollowsTheArmorRules(t *testing.T) {
	key := make([]byte, keySize)
	if _, err := rand.Read(key); err != nil {
		t.Fatal(err)
	}
	result, err := encryptKey(key, beaconRound, " QuickNet ")
	if err != nil {
		t.Fatal(err)
	}
	if result.round != beaconRound || result.network != "drand-quicknet" {
		t.Fatalf("round %d network %q", result.round, result.network)
	}

	text := result.armored
	if !strings.HasSuffix(text, "\r\n") {
		t.Fatal("the last line does not end in CR LF")
	}
	lines := strings.Split(strings.TrimSuffix(text, "\r\n"), "\r\n")
	if lines[0] != "-----BEGIN AGE ENCRYPTED FILE-----" || lines[len(lines)-1] != "-----END AGE ENCRYPTED FILE-----" {
		t.Fatalf("markers %q %q", lines[0], lines[len(lines)-1])
	}
	body := lines[1 : len(lines)-1]
	for i, line := range body {
		if strings.ContainsAny(line, "\r\n") || line == "" {
			t.Fatalf("line %d %q is empty or has a bare line end", i, line)
		}
		if i < len(body)-1 && len(line) != 64 {
			t.Fatalf("line %d has %d columns", i, len(line))
		}
		if len(line) > 64 {
			t.Fatalf("last line has %d columns", len(line))
		}
	}
	binary, err := base64.StdEncoding.Strict().DecodeString(strings.Join(body, ""))
	if err != nil {
		t.Fatalf("not padded standard base64: %v", err)
	}
	if base64.StdEncoding.EncodeToString(binary) != strings.Join(body, "") {
		t.Fatal("base64 is not canonical")
	}
	wantStanza := "age-encryption.org/v1\n-> tlock 657413 " + quicknetChainHashHex + "\n"
	if !bytes.HasPrefix(binary, []byte(wantStanza)) {
		t.Fatalf("header starts %q", binary[:len(wantStanza)])
	}

	plain, err := decryptForTest(t, []byte(text), beaconRound)
	if err != nil || !bytes.Equal(plain[:keySize], key) {
		t.Fatalf("round trip gave %x, %v", plain[:keySize], err)
	}
	again, err := encryptKey(key, beaconRound, "quicknet")
	if err != nil || again.armored == text {
		t.Fatalf("a second encryption of the same key gave the same text (%v)", err)
	}
}

func TestTransportRecognition(t *testing.T) {
	armoredLF, _ := fixture(t)
	binary := fixtureBinary(t)
	b64 := base64.StdEncoding.EncodeToString(binary)
	wrapped := b64[:64] + "\n" + b64[64:]
	// A base64 text whose last character before the padding has stray bits.
	stray := []byte(b64)
	padStart := strings.IndexByte(b64, '=')
	if padStart < 0 {
		t.Fatal("fixture base64 unexpectedly unpadded; pick another stray-bit case")
	}
	stray[padStart-1] ^= 0x01

	refused := []struct {
		name string
		data []byte
	}{
		{"armor after a blank line", append([]byte("\r\n"), armoredLF...)},
		{"armor after a space", append([]byte(" "), armoredLF...)},
		{"base64 wrapped into lines", []byte(wrapped)},
		{"base64 without its padding", []byte(strings.TrimRight(b64, "="))},
		{"base64 with stray trailing bits", stray},
		{"base64 with a trailing line end", []byte(b64 + "\n")},
		{"base64 of something else", []byte(base64.StdEncoding.EncodeToString(bytes.Repeat([]byte{7}, 64)))},
		{"version line without its line feed", append([]byte("age-encryption.org/v1 "), binary[22:]...)},
		{"invalid UTF-8", append([]byte{0xff}, armoredLF...)},
	}
	for _, c := range refused {
		t.Run(c.name, func(t *testing.T) {
			if _, err := recogniseTransport(c.data); err != failure(msgTransportInvalid) {
				t.Fatalf("error %v", err)
			}
		})
	}
}

func TestHeaderBindingAndDecryptionRules(t *testing.T) {
	armoredLF, _ := fixture(t)
	binary := fixtureBinary(t)
	edit := func(old, replacement string) []byte {
		if !bytes.Contains(binary, []byte(old)) {
			t.Fatalf("fixture holds no %q", old)
		}
		return bytes.Replace(binary, []byte(old), []byte(replacement), 1)
	}
	damagedArmor := bytes.Replace(armoredLF, []byte("YWdlLWVuY3J5"), []byte("YWdlLWVu*3J5"), 1)
	damagedPayload := append([]byte(nil), binary...)
	damagedPayload[len(damagedPayload)-1] ^= 0x01
	macAt := bytes.Index(binary, []byte("--- ")) + 4

	cases := []struct {
		name  string
		data  []byte
		round uint64
		want  string
	}{
		{"stanza of another type only", edit("-> tlock ", "-> tlocx "), beaconRound, msgHeaderInvalid},
		{"chain hash argument not hex", edit(" 52db9b", " zzdb9b"), beaconRound, msgHeaderInvalid},
		{"header without its MAC line", edit("\n--- ", "\n-+- "), beaconRound, msgHeaderInvalid},
		{"armor with a broken header line", damagedArmor, beaconRound, msgHeaderInvalid},
		{"expected round differs", binary, beaconRound - 1, msgBindingInvalid},
		{"chain hash differs", edit(" 52db9b", " 62db9b"), beaconRound, msgBindingInvalid},
		{"chain hash of another length", edit(quicknetChainHashHex, quicknetChainHashHex+"00"), beaconRound, msgBindingInvalid},
		{"stanza body damaged", edit("iN7mOqOC", "iN7mOqOD"), beaconRound, msgDecryptionFailed},
		{"header MAC damaged", append(append(append([]byte(nil), binary[:macAt]...), 'A'), binary[macAt+1:]...), beaconRound, msgDecryptionFailed},
		{"payload damaged", damagedPayload, beaconRound, msgDecryptionFailed},
		{"trailing data after the payload", append(append([]byte(nil), binary...), 0), beaconRound, msgDecryptionFailed},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			plain, err := decryptForTest(t, c.data, c.round)
			if err != failure(c.want) {
				t.Fatalf("error %v, want %q", err, c.want)
			}
			if !bytes.Equal(plain, make([]byte, keySize+1)) {
				t.Fatalf("plaintext buffer holds %x after a failure", plain)
			}
		})
	}
}

func TestWrongBeaconFailsDecryption(t *testing.T) {
	binary := fixtureBinary(t)
	plain := make([]byte, keySize+1)
	err := decryptKey(binary, beaconRound, "quicknet", mustHex(t, g1GeneratorHex), 0, time.Now().Unix(), plain)
	if err != failure(msgDecryptionFailed) {
		t.Fatalf("error %v", err)
	}
}

// Payloads that decrypt but are not 32 bytes are refused, and what was read
// of them is wiped.
func TestPayloadOfAnotherSizeIsRefusedAndWiped(t *testing.T) {
	params, err := decodeQuicknetParameters()
	if err != nil {
		t.Fatal(err)
	}
	for _, size := range []int{0, 16, 31, 33, 100} {
		payload := bytes.Repeat([]byte{0xa5}, size)
		var file bytes.Buffer
		recipient := &timeLockRecipient{round: beaconRound, chainHash: params.chainHash, publicKey: params.publicKey}
		if err := sealFile(&file, recipient, payload); err != nil {
			t.Fatal(err)
		}
		identity := &timeLockIdentity{round: beaconRound, chainHash: params.chainHash, signature: mustHex(t, beaconSignatureHex)}
		r, err := age.Decrypt(bytes.NewReader(file.Bytes()), identity)
		if err != nil {
			t.Fatal(err)
		}
		if opened, err := io.ReadAll(r); err != nil || !bytes.Equal(opened, payload) {
			t.Fatalf("size %d: the file itself does not decrypt (%v)", size, err)
		}

		plain, err := decryptForTest(t, file.Bytes(), beaconRound)
		if err != failure(msgDecryptionFailed) {
			t.Fatalf("size %d: error %v", size, err)
		}
		if !bytes.Equal(plain, make([]byte, keySize+1)) {
			t.Fatalf("size %d: buffer holds %x", size, plain)
		}
	}
}

func TestNetworkNames(t *testing.T) {
	cases := []struct {
		name, want, wantErr string
	}{
		{"drand-quicknet", "drand-quicknet", ""},
		{" QuickNet ", "drand-quicknet", ""},
		{"\t\n\u00a0DRAND-QUICKNET\u3000\u2029", "drand-quicknet", ""},
		{"mainnet", "", msgMainnetNotEnabled},
		{" Drand-Mainnet ", "", msgMainnetNotEnabled},
		{" FastNet ", "", "unsupported drand network: fastnet"},
		{"", "", "unsupported drand network: "},
		{"   ", "", "unsupported drand network: "},
		{"quick net", "", "unsupported drand network: quick net"},
		{"\u200bquicknet", "", "unsupported drand network: \u200bquicknet"}, // zero-width space is no white space
		{"QUICKNÉT", "", "unsupported drand network: quicknÉt"},             // only A to Z are lowered
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			got, err := normalizeNetwork(c.name)
			if c.wantErr != "" {
				if err != failure(c.wantErr) {
					t.Fatalf("error %v, want %q", err, c.wantErr)
				}
				return
			}
			if err != nil || got != c.want {
				t.Fatalf("got %q, %v", got, err)
			}
		})
	}
}

func TestParameterThatIsNotHexNamesItsLabel(t *testing.T) {
	if _, err := decodeParameter(quicknetPublicKeyLabel, "83cf0g"); err != failure("quicknet public key must be valid hex") {
		t.Fatalf("error %v", err)
	}
	if _, err := decodeParameter(quicknetChainHashLabel, "52d"); err != failure("quicknet chain hash must be valid hex") {
		t.Fatalf("error %v", err)
	}
	params, err := decodeQuicknetParameters()
	if err != nil || len(params.chainHash) != 32 || len(params.publicKey) != 96 {
		t.Fatalf("quicknet parameters %d %d %v", len(params.chainHash), len(params.publicKey), err)
	}
}

// The clock checks run only behind the C interface, with a clock the test
// sets.
func TestDecryptClockAndNotBefore(t *testing.T) {
	armoredLF, want := fixture(t)
	now := time.Unix(1_700_000_000, 900_000_000) // the fraction is dropped
	clock := func(at time.Time) func() time.Time { return func() time.Time { return at } }
	cases := []struct {
		name      string
		at        time.Time
		notBefore int64
		network   string
		want      string
	}{
		{"clock before the epoch", time.Unix(-1, 0), -5, "quicknet", failureText("system clock precedes the Unix epoch")},
		{"clock a fraction before the epoch", time.Unix(0, -1), 0, "quicknet", failureText("system clock precedes the Unix epoch")},
		{"negative not-before with the clock far ahead", time.Unix(1<<40, 0), -1, "quicknet", failureText(msgNotBeforeNegative)},
		{"not-before one second ahead, before the network", now, now.Unix() + 1, "fastnet", failureText(msgNotBeforeNotElapsed)},
		{"not-before equal to the current second", now, now.Unix(), "quicknet", decryptSuccessText},
		{"clock at the epoch", time.Unix(0, 0), 0, "quicknet", decryptSuccessText},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			out := bytes.Repeat([]byte{0xee}, keySize)
			got := decryptCall(armoredLF, beaconRound, []byte(c.network), mustHex(t, beaconSignatureHex),
				c.notBefore, out, clock(c.at))
			if got != c.want {
				t.Fatalf("got %s, want %s", got, c.want)
			}
			wantOut := bytes.Repeat([]byte{0xee}, keySize)
			if got == decryptSuccessText {
				wantOut = want
			}
			if !bytes.Equal(out, wantOut) {
				t.Fatalf("output %x", out)
			}
		})
	}
}

func TestPanicsBecomeTheOperationsFailure(t *testing.T) {
	armoredLF, _ := fixture(t)
	out := bytes.Repeat([]byte{0xee}, keySize)
	got := guarded(msgDecryptionFailed, func() string {
		return decryptCall(armoredLF, beaconRound, []byte("quicknet"), mustHex(t, beaconSignatureHex), 0, out,
			func() time.Time { panic(errors.New("clock fault")) })
	})
	if got != `{"error":"drand time-lock decryption failed","ok":false}` {
		t.Fatalf("got %s", got)
	}
	if !bytes.Equal(out, bytes.Repeat([]byte{0xee}, keySize)) {
		t.Fatal("output written")
	}
	if got := guarded(msgEncryptionFailed, func() string { panic("fault") }); got != failureText(msgEncryptionFailed) {
		t.Fatalf("got %s", got)
	}
}

// decryptCall holds the key in a buffer of its own on the way to the output;
// the release hook lets the test read that buffer after the call, whatever
// the outcome.
func TestDecryptCallWipesItsPlaintextBuffer(t *testing.T) {
	armoredLF, want := fixture(t)
	var released [][]byte
	testHookPlaintextReleased = func(plain []byte) { released = append(released, plain) }
	t.Cleanup(func() { testHookPlaintextReleased = func([]byte) {} })

	cases := []struct {
		name      string
		signature string
		wantText  string
		wantOut   []byte
	}{
		{"key decrypted", beaconSignatureHex, decryptSuccessText, want},
		{"another valid point as the beacon", g1GeneratorHex, failureText(msgDecryptionFailed),
			bytes.Repeat([]byte{0xee}, keySize)},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			released = nil
			out := bytes.Repeat([]byte{0xee}, keySize)
			got := decryptCall(armoredLF, beaconRound, []byte("quicknet"), mustHex(t, c.signature), 0, out, time.Now)
			if got != c.wantText || !bytes.Equal(out, c.wantOut) {
				t.Fatalf("got %s with output %x", got, out)
			}
			if len(released) != 1 || len(released[0]) != keySize+1 {
				t.Fatalf("released %d buffers: %x", len(released), released)
			}
			if !bytes.Equal(released[0], make([]byte, keySize+1)) {
				t.Fatalf("the plaintext buffer holds %x after the call", released[0])
			}
		})
	}
}
