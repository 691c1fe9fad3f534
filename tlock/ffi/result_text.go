package main

// The JSON result texts of the C interface: one compact object per call, its
// members in ascending byte order of their keys, strings escaped so that the
// text holds no control character (the armor's CR LF become \r\n escapes).

import (
	"sort"
	"strconv"
	"strings"
)

const decryptSuccessText = `{"ok":true}`

// member is one member of a result object; value is a string, a bool or a
// uint64.
type member struct {
	key   string
	value interface{}
}

func failureText(message string) string {
	return objectText(member{"ok", false}, member{"error", message})
}

func encryptSuccessText(c timeLockCiphertext) string {
	return objectText(
		member{"ok", true},
		member{"timeLockCiphertext", c.armored},
		member{"timeLockRound", c.round},
		member{"drandNetwork", c.network},
	)
}

// objectText writes the members compactly, sorted by key whatever order
// they were given in.
func objectText(members ...member) string {
	sorted := append([]member(nil), members...)
	sort.Slice(sorted, func(i, j int) bool { return sorted[i].key < sorted[j].key })
	var b strings.Builder
	b.WriteByte('{')
	for i, m := range sorted {
		if i > 0 {
			b.WriteByte(',')
		}
		writeJSONString(&b, m.key)
		b.WriteByte(':')
		switch v := m.value.(type) {
		case string:
			writeJSONString(&b, v)
		case bool:
			b.WriteString(strconv.FormatBool(v))
		case uint64:
			b.WriteString(strconv.FormatUint(v, 10))
		default:
			panic("result member of unsupported type")
		}
	}
	b.WriteByte('}')
	return b.String()
}

// writeJSONString escapes the quotation mark, the backslash and the control
// characters (the short escapes where JSON has one, else \u00xx with
// lower-case hex) and writes every other character as it is. The texts
// written here are valid UTF-8: fixed messages, a network name that passed
// the UTF-8 check and ASCII armor.
func writeJSONString(b *strings.Builder, s string) {
	const hexDigits = "0123456789abcdef"
	b.WriteByte('"')
	for i := 0; i < len(s); i++ {
		c := s[i]
		switch c {
		case '"':
			b.WriteString(`\"`)
		case '\\':
			b.WriteString(`\\`)
		case '\b':
			b.WriteString(`\b`)
		case '\f':
			b.WriteString(`\f`)
		case '\n':
			b.WriteString(`\n`)
		case '\r':
			b.WriteString(`\r`)
		case '\t':
			b.WriteString(`\t`)
		default:
			if c < 0x20 {
				b.WriteString(`\u00`)
				b.WriteByte(hexDigits[c>>4])
				b.WriteByte(hexDigits[c&0xf])
			} else {
				b.WriteByte(c)
			}
		}
	}
	b.WriteByte('"')
}
