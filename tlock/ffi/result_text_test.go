package main

import "testing"

func TestResultTextsAreByteExact(t *testing.T) {
	cases := []struct {
		name, got, want string
	}{
		{"decrypt success", decryptSuccessText, `{"ok":true}`},
		{"failure lists error before ok", failureText("K_vault pointer is null"),
			`{"error":"K_vault pointer is null","ok":false}`},
		{"encrypt success in key order with CR LF escaped",
			encryptSuccessText(timeLockCiphertext{
				armored: "-----BEGIN AGE ENCRYPTED FILE-----\r\nYWdl\r\n-----END AGE ENCRYPTED FILE-----\r\n",
				round:   18446744073709551615,
				network: "drand-quicknet",
			}),
			`{"drandNetwork":"drand-quicknet","ok":true,"timeLockCiphertext":"-----BEGIN AGE ENCRYPTED FILE-----\r\nYWdl\r\n-----END AGE ENCRYPTED FILE-----\r\n","timeLockRound":18446744073709551615}`},
		{"members sorted by key bytes whatever the order given",
			objectText(member{"b", true}, member{"Z", uint64(1)}, member{"a", "x"}),
			`{"Z":1,"a":"x","b":true}`},
		{"escapes", failureText("q\" b\\ \b\f\n\r\t \x00\x01\x1f \x7f / <&> é \u2028"),
			"{\"error\":\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0000\\u0001\\u001f \x7f / <&> é \u2028\",\"ok\":false}"},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			if c.got != c.want {
				t.Fatalf("got  %s\nwant %s", c.got, c.want)
			}
		})
	}
}
