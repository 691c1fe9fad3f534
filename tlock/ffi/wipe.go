package main

// wipe overwrites b with zeros. It is kept out of line so that the stores are
// not dropped as dead when b is released right afterwards.
//
//go:noinline
func wipe(b []byte) {
	for i := range b {
		b[i] = 0
	}
}
