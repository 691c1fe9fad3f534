#!/usr/bin/env bash
# scripts/setup when the design-system font package cannot be downloaded: it
# ends non-zero and says on stderr what failed, what was tried (package and
# registry, with npm's own words) and how to run it again, and it shows no
# credential of the registry. Every Debian package reads as installed (a
# dpkg-query that says so), and npm fails as it does without a network.
# Usage: check_setup_font_download.sh <scripts/setup>
set -euo pipefail
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home"

cat >"$work/bin/dpkg-query" <<'SCRIPT'
#!/bin/sh
printf installed
SCRIPT
cat >"$work/bin/npm" <<'SCRIPT'
#!/bin/sh
case "$1 $2" in
  "config get")
    echo "https://builder:s3cret-token@registry.example.test/"
    exit 0
    ;;
  pack*)
    echo "npm ERR! code ENOTFOUND" >&2
    echo "npm ERR! request to https://builder:s3cret-token@registry.example.test/fraunces failed" >&2
    exit 1
    ;;
esac
exit 2
SCRIPT
chmod +x "$work/bin/dpkg-query" "$work/bin/npm"

rc=0
HOME="$work/home" ZELVANE_FONT_CACHE="$work/fonts" PATH="$work/bin:$PATH" bash "$setup" >"$work/out" 2>"$work/err" ||
  rc=$?

fail() {
  echo "FAIL: $1"
  echo "--- its standard error:"
  cat "$work/err"
  exit 1
}
[ "$rc" -ne 0 ] || fail "scripts/setup ended with 0 although the download failed"
expect() { grep -qF -- "$1" "$work/err" || fail "no line with: $1"; }
expect "scripts/setup: could not download the design-system font package @fontsource-variable/fraunces@5.3.0."
expect "Tried: npm pack @fontsource-variable/fraunces@5.3.0 from the npm registry https://registry.example.test/."
expect "  npm ERR! code ENOTFOUND"
expect "  npm ERR! request to https://registry.example.test/fraunces failed"
expect "then run scripts/setup again."
if grep -q "s3cret" "$work/err" "$work/out"; then fail "the registry's credential was shown"; fi
[ ! -e "$work/fonts/fraunces-variable-5.3.0" ] || fail "a font folder was left behind"
echo "PASS"
