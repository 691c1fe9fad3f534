#!/usr/bin/env bash
# The check of `scripts/run --local-services` under Xvfb: scripts/run starts
# zelvane-local-services and the development build's app on a virtual X
# display; the app's window shows the welcome page, the first screen of a
# fresh profile: the app's start-up diagnostics say so ("decided screen shown
# preAuthWelcome" in run.log), and the picture of the screen (kept as
# screen.png in the output folder) holds the page's dark "Inizia" button, a
# wide dark bar with the canvas colour on both sides; once scripts/run is
# stopped (SIGTERM), neither the app nor the services run any more.
#
#   scripts_run_xvfb_test.sh <zelvane-screen-grab> <output folder>
#
# Exits 77 (CTest's skip) with a message where xvfb-run is not installed or
# the services' ports are held by another run.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)

# How many rows of the picture (a PNG as zelvane-screen-grab writes it: 8-bit
# RGB or RGBA, not interlaced) hold a bar at least 300 pixels wide, mostly
# dark (each channel under 0x40), with the canvas colour (#f5f4f0) on both
# sides: the welcome page's "Inizia" button. Lines of text are not mostly
# dark; the black screen around the window reaches the picture's edges.
dark_bar_rows() {
  python3 - "$1" <<'PYTHON'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n"
pos, idat = 8, b""
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b"IHDR":
        width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
    elif kind == b"IDAT":
        idat += body
    pos += 12 + length
assert depth == 8 and colour in (2, 6) and interlace == 0
step = 3 if colour == 2 else 4
raw = zlib.decompress(idat)
stride = width * step
previous = bytearray(stride)
rows = 0
for y in range(height):
    kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for x in range(stride):
        left = line[x - step] if x >= step else 0
        up = previous[x]
        corner = previous[x - step] if x >= step else 0
        if kind == 1:
            line[x] = (line[x] + left) & 255
        elif kind == 2:
            line[x] = (line[x] + up) & 255
        elif kind == 3:
            line[x] = (line[x] + (left + up) // 2) & 255
        elif kind == 4:
            p = left + up - corner
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
            line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
    previous = line
    def pixel(x):
        return line[x * step], line[x * step + 1], line[x * step + 2]
    def canvas(x):
        return all(abs(a - b) <= 6 for a, b in zip(pixel(x), (0xF5, 0xF4, 0xF0)))
    # Stretches of the row between canvas gaps of 30 pixels or more; one
    # that stays off the picture's edges, is 300 pixels or wider and mostly
    # dark (its label and icon aside) is the button's.
    x = 0
    while x < width:
        if canvas(x):
            x += 1
            continue
        start, end, gap, dark = x, x, 0, 0
        while x < width and gap < 30:
            if canvas(x):
                gap += 1
            else:
                gap, end = 0, x
                dark += max(pixel(x)) < 0x40
            x += 1
        length = end - start + 1
        if start > 0 and end < width - 1 and gap >= 30 and length >= 300 and dark >= 0.6 * length:
            rows += 1
            break
print(rows)
PYTHON
}

inside() {
  local root=$1 out=$2 grab=$3
  local app_file="$root/build-local-services/bin/Zelvane"
  local services_file="$root/build-local-services/bin/zelvane-local-services"
  # The pids of the running processes of that program.
  pids_of() {
    local proc pid
    for proc in /proc/[0-9]*; do
      pid=${proc#/proc/}
      [ "$(readlink "$proc/exe" 2>/dev/null)" = "$1" ] && echo "$pid"
    done
    return 0
  }
  # The tests' environment renders offscreen; the app is to show on this display.
  export QT_QPA_PLATFORM=xcb
  # The app's start-up diagnostics, with the screen it decided.
  export QT_LOGGING_RULES="zelvane.host.info=true"
  "$root/scripts/run" --local-services >"$out/run.log" 2>&1 &
  local run=$!

  # scripts/run builds first when the development build is not up to date.
  local app="" services=""
  for _ in $(seq 1 3000); do
    app=$(pids_of "$app_file")
    services=$(pids_of "$services_file")
    [ -n "$app" ] && [ -n "$services" ] && break
    if ! kill -0 "$run" 2>/dev/null; then
      echo "FAILED: scripts/run ended before the app started; its output:"
      cat "$out/run.log"
      return 1
    fi
    sleep 1
  done
  if [ -z "$app" ] || [ -z "$services" ]; then
    echo "FAILED: the app ($app) or the services ($services) did not start"
    kill -TERM "$run" 2>/dev/null || true
    return 1
  fi

  # The window is shown once the screen holds more than a few colours.
  local colours=0 shown=0
  for _ in $(seq 1 60); do
    colours=$("$grab" "$out/screen.png" | sed -n 's/^colours //p')
    if [ "${colours:-0}" -gt 4 ]; then
      shown=1
      break
    fi
    sleep 0.5
  done
  # The welcome page: the app says it drew it, and its button is on the screen.
  local decided="" button=""
  for _ in $(seq 1 60); do
    decided=$(sed -n 's/.* decided screen shown //p' "$out/run.log" | head -n 1)
    [ -n "$decided" ] && break
    sleep 0.5
  done
  # A moment later, for the picture kept: the first frame may be a partial one.
  sleep 2
  "$grab" "$out/screen.png" >/dev/null || true
  button=$(dark_bar_rows "$out/screen.png")

  kill -TERM "$run"
  local status=0
  wait "$run" || status=$?
  echo "scripts/run ended with status $status after SIGTERM"

  local left=0
  for _ in $(seq 1 50); do
    left=0
    for pid in $app $services; do
      kill -0 "$pid" 2>/dev/null && left=1
    done
    [ "$left" -eq 0 ] && break
    sleep 0.1
  done
  if [ "$shown" -ne 1 ]; then
    echo "FAILED: the screen stayed blank ($colours colours); see $out/screen.png and $out/run.log"
    return 1
  fi
  if [ "$decided" != "preAuthWelcome" ]; then
    echo "FAILED: the app showed \"${decided:-no decided screen}\", not the welcome page (preAuthWelcome);" \
      "see $out/screen.png and $out/run.log"
    return 1
  fi
  if [ "${button:-0}" -lt 20 ]; then
    echo "FAILED: the screen holds no welcome page button (${button:-0} rows of a wide dark bar on the canvas);" \
      "see $out/screen.png"
    return 1
  fi
  if [ "$left" -ne 0 ]; then
    echo "FAILED: after scripts/run was stopped these still run: $(for pid in $app $services; do
      kill -0 "$pid" 2>/dev/null && echo "$pid"
    done)"
    return 1
  fi
  echo "the window showed the welcome page ($colours colours, $button rows of its dark button, $out/screen.png);" \
    "the app ($app) and the services ($services) ended"
}
# On the virtual display, the script runs itself once more with --inside.
if [ "${1:-}" = "--inside" ]; then
  inside "$root" "$2" "$3"
  exit
fi

grab=$1
out=$2
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "SKIPPED: xvfb-run is not installed (Debian package xvfb, scripts/setup installs it);" \
    "scripts/run --local-services is not checked under Xvfb"
  exit 77
fi
if (exec 3<>/dev/tcp/127.0.0.1/47100) 2>/dev/null; then
  echo "SKIPPED: 127.0.0.1:47100 is taken (another scripts/run --local-services?);" \
    "scripts/run --local-services is not checked under Xvfb"
  exit 77
fi

rm -rf "$out"
mkdir -p "$out"

xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash "$0" --inside "$out" "$grab"
