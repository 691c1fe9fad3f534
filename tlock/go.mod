module zelvane/tlock

go 1.19

require (
	filippo.io/age v1.1.1
	github.com/cloudflare/circl v1.3.1
	golang.org/x/crypto v0.4.0
	golang.org/x/sys v0.3.0
)

replace (
	filippo.io/age => /usr/share/gocode/src/filippo.io/age
	github.com/cloudflare/circl => /usr/share/gocode/src/github.com/cloudflare/circl
	golang.org/x/crypto => /usr/share/gocode/src/golang.org/x/crypto
	golang.org/x/sys => /usr/share/gocode/src/golang.org/x/sys
)
