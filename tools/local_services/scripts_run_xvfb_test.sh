#!/usr/bin/env bash
# The check of `scripts/run --local-services` under Xvfb, in two runs.
#
# First, with one of the services' ports taken (a listener on 127.0.0.1:47102
# stands for another instance): scripts/run stops with its message and exit
# status 1, without starting the services' app or touching the throw-away
# profile.
#
# Then scripts/run starts zelvane-local-services and the development build's
# app on a virtual X display; the app's window shows the welcome page, the
# first screen of a fresh profile: the app's start-up diagnostics say so
# ("decided screen shown preAuthWelcome" in run.log), and the picture of the
# screen (kept as screen.png in the output folder) holds the page's dark
# "Inizia" button, a wide dark bar with the canvas colour on both sides. A new
# user then signs up through the window by mouse and keyboard (xdotool): the
# welcome page's button, the trust page's button, the e-mail and the password
# typed into the sign-up form, and the e-mail code the services printed typed
# into its dialog; the services then report the account's owner key at
# generation 1 (the vault's first set-up ran) and the app logged no
# secure-storage failure. The walk goes on as a new user's first visit would:
# the identity verification's button (the services verify the user, the
# window moves on to the home shell), a check-in from the Heartbeat page
# with a wrong password (refused: the Key Authority's release generation
# stays at 1) and then the right one (generation 2), sign out from the
# sidebar, sign in again through the sign-in form and a second check-in
# (generation 3). The app's development diagnostics name each screen it shows
# ("screen shown <name>"); the services name each step they took. A picture
# of each step is kept in the output folder. Once scripts/run is stopped (SIGTERM), neither the app nor the
# services run any more.
#
#   scripts_run_xvfb_test.sh <zelvane-screen-grab> <output folder>
#
# Exits 77 (CTest's skip) with a message where xvfb-run or xdotool is not
# installed or the services' ports are held by another run.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
# scripts/run runs as the person who started the tests would run it: with the
# home scripts/test was started in (ZELVANE_BUILDER_HOME; the tests' own is a
# throw-away one), so its set-up finds the fonts already fetched there and its
# build the compiler and Go caches the first build filled. The app it starts
# gets its own throw-away profile either way.
builder_home="${ZELVANE_BUILDER_HOME:-$HOME}"
email="newcomer@example.com"
password="Correct-Horse-Battery-9"

# How many rows of the picture (a PNG as zelvane-screen-grab writes it: 8-bit
# RGB or RGBA, not interlaced) hold a bar at least 300 pixels wide, mostly
# dark (each channel under 0x40), with the canvas colour (#f5f4f0) on both
# sides, such as the welcome page's "Inizia" button, then the centre of the
# topmost such bar: "<rows> <x> <y>" ("0 -1 -1" without one). Lines of text
# are not mostly dark; the black screen around the window reaches the
# picture's edges.
dark_bar() {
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
bars = []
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
            bars.append((y, start, end))
            break
# The rows of the topmost bar (adjacent rows) and its centre.
first = bars[:1]
for bar in bars[1:]:
    if bar[0] != first[-1][0] + 1:
        break
    first.append(bar)
if first:
    x = (min(b[1] for b in first) + max(b[2] for b in first)) // 2
    y = (first[0][0] + first[-1][0]) // 2
    print(len(bars), x, y)
else:
    print(0, -1, -1)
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

  # 1. A port of the services taken by another program: scripts/run stops
  # with its message and starts nothing; the profile stays as it was.
  local profile="$root/build-local-services/profile"
  mkdir -p "$profile"
  touch "$profile/kept-while-a-port-is-taken"
  python3 -c 'import socket, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 47102))
s.listen()
print("listening", flush=True)
time.sleep(3600)' >"$out/holder.log" 2>&1 &
  local holder=$!
  for _ in $(seq 1 50); do
    grep -q listening "$out/holder.log" && break
    sleep 0.1
  done
  local taken=0 started=$SECONDS
  HOME="$builder_home" "$root/scripts/run" --local-services >"$out/taken.log" 2>&1 || taken=$?
  local built=$((SECONDS - started))
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  if [ "$taken" -ne 1 ] || ! grep -qF "127.0.0.1 port 47102 is taken" "$out/taken.log" ||
    grep -qF "zelvane-local-services ready" "$out/taken.log" || [ -n "$(pids_of "$app_file")" ]; then
    echo "FAILED: with port 47102 taken, scripts/run ended with status $taken; its output:"
    cat "$out/taken.log"
    return 1
  fi
  if [ ! -e "$profile/kept-while-a-port-is-taken" ]; then
    echo "FAILED: with port 47102 taken, scripts/run wiped the profile"
    return 1
  fi
  echo "with port 47102 taken, scripts/run stopped with status 1 after ${built} s, the development build's" \
    "build included: $(grep -F "is taken" "$out/taken.log")"

  # 2. The app and the services on free ports: the welcome page.
  HOME="$builder_home" "$root/scripts/run" --local-services >"$out/run.log" 2>&1 &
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
  local decided=""
  for _ in $(seq 1 60); do
    decided=$(sed -n 's/.* decided screen shown //p' "$out/run.log" | head -n 1)
    [ -n "$decided" ] && break
    sleep 0.5
  done
  # A moment later, for the picture kept: the first frame may be a partial one.
  sleep 2
  "$grab" "$out/screen.png" >/dev/null || true
  local bar button
  bar=$(dark_bar "$out/screen.png")
  button=${bar%% *}

  # 3. A new user signs up through the window, by mouse and keyboard.
  # Without a window manager the keyboard goes to the window under the
  # pointer, which rests on the window between the steps.
  local last_bar=$bar signed_up=0 code="" user="" step="the welcome page"
  # Waits for a page whose topmost wide dark button lies elsewhere than the
  # last page's (the page changed) and stays there from one picture to the
  # next (no transition runs), keeps its picture as <name>.png and notes the
  # button; false when none came.
  next_page() {
    local found seen=""
    for _ in $(seq 1 60); do
      "$grab" "$out/$1.png" >/dev/null || true
      found=$(dark_bar "$out/$1.png")
      if [ "${found%% *}" -ge 20 ] && [ "${found#* }" != "${last_bar#* }" ] && [ "$found" = "$seen" ]; then
        last_bar=$found
        return 0
      fi
      seen=$found
      sleep 0.5
    done
    return 1
  }
  press_last_bar() {
    local xy=${last_bar#* }
    xdotool mousemove "${xy% *}" "${xy#* }" click 1
  }
  # The lines of run.log so far; whether a line holding the text came after
  # line $2 within $3 seconds.
  log_lines() { wc -l <"$out/run.log"; }
  logged_after() {
    local text=$1 from=$2 tries=$(($3 * 2))
    for _ in $(seq 1 "$tries"); do
      tail -n +"$((from + 1))" "$out/run.log" | grep -qF -- "$text" && return 0
      sleep 0.5
    done
    return 1
  }
  # A click at a point of the screen.
  click_at() { xdotool mousemove "$1" "$2" click 1; }
  # A check-in from the Heartbeat page: its destination in the sidebar, the
  # hero's check-in button (at $3,$4: the hero lays itself out anew once a
  # check-in is recorded), the password typed into the dialog (the field has
  # the focus) and Return.
  check_in_with() {
    click_at "$heartbeat_x" "$heartbeat_y"
    sleep 2
    "$grab" "$out/$2-heartbeat.png" >/dev/null || true
    click_at "$3" "$4"
    sleep 2
    "$grab" "$out/$2-password.png" >/dev/null || true
    xdotool key ctrl+a
    xdotool type --delay 20 "$1"
    xdotool key Return
  }
  # The app's share of one core over $1 seconds, in per cent (its user and
  # system time from /proc), while the window shows what it shows.
  cpu_share() {
    local ticks before after
    ticks=$(getconf CLK_TCK)
    before=$(awk '{print $14 + $15}' "/proc/$app/stat")
    sleep "$1"
    after=$(awk '{print $14 + $15}' "/proc/$app/stat")
    awk -v a="$after" -v b="$before" -v t="$ticks" -v s="$1" 'BEGIN { printf "%.1f", (a - b) * 100 / t / s }'
  }
  walk() {
    local mark generation
    step="the identity verification's button"
    "$grab" "$out/verification.png" >/dev/null || true
    last_bar=$(dark_bar "$out/verification.png")
    [ "${last_bar%% *}" -ge 20 ] || return 1
    mark=$(log_lines)
    press_last_bar
    step="the identity verification (the services verify the user)"
    logged_after "identity verification verified for user $user" "$mark" 60 || return 1
    step="the home shell after the verification"
    logged_after "screen shown homeShell" "$mark" 90 || return 1
    sleep 2
    "$grab" "$out/home.png" >/dev/null || true
    home_cpu=$(cpu_share 10)

    # The check-in with a wrong password: the dialog stays with its error,
    # the Key Authority's release generation stays at 1.
    step="the check-in with a wrong password"
    mark=$(log_lines)
    check_in_with "Wrong-Horse-Battery-9" first "$first_check_in_x" "$first_check_in_y"
    sleep 4
    "$grab" "$out/first-wrong-password.png" >/dev/null || true
    if logged_after "release generation of user $user" "$mark" 2; then
      step="the check-in with a wrong password (it was recorded)"
      return 1
    fi
    step="the check-in with the right password"
    xdotool key ctrl+a
    xdotool type --delay 20 "$password"
    xdotool key Return
    logged_after "release generation of user $user: 2" "$mark" 60 || return 1
    sleep 2
    "$grab" "$out/first-checked-in.png" >/dev/null || true
    celebration_cpu=$(cpu_share 10)

    # Sign out from the sidebar's footer, once the sign-up's snack bar, which
    # lies over it, is closed: the sign-in page.
    step="the sign-out"
    click_at "$snack_bar_close_x" "$snack_bar_close_y"
    sleep 1
    "$grab" "$out/before-sign-out.png" >/dev/null || true
    mark=$(log_lines)
    click_at "$sign_out_x" "$sign_out_y"
    logged_after "screen shown auth" "$mark" 30 || return 1
    sleep 2
    "$grab" "$out/signed-out.png" >/dev/null || true

    # Sign in again: the page opens in its sign-in mode; its e-mail and
    # password fields lie above its wide dark button.
    step="the sign-in form"
    last_bar=$(dark_bar "$out/signed-out.png")
    [ "${last_bar%% *}" -ge 20 ] || return 1
    local xy=${last_bar#* }
    local bar_x=${xy% *} bar_y=${xy#* }
    mark=$(log_lines)
    xdotool mousemove "$bar_x" $((bar_y - 128)) click 1
    xdotool type --delay 20 "$email"
    xdotool mousemove "$bar_x" $((bar_y - 66)) click 1
    xdotool type --delay 20 "$password"
    "$grab" "$out/sign-in-filled.png" >/dev/null || true
    xdotool key Return
    # The sign-in may ask for an e-mail code (typed in as it is printed)
    # before the home shell shows.
    step="the home shell after signing in again"
    local signed_in=0
    for _ in $(seq 1 180); do
      if tail -n +"$((mark + 1))" "$out/run.log" | grep -qF "screen shown homeShell"; then
        signed_in=1
        break
      fi
      code=$(tail -n +"$((mark + 1))" "$out/run.log" | sed -n 's/^e-mail code for user [^:]*: \([0-9]\{6\}\)$/\1/p' | tail -n 1)
      if [ -n "$code" ]; then
        sleep 1
        xdotool type --delay 20 "$code"
        xdotool key Return
        mark=$(log_lines)
      fi
      sleep 0.5
    done
    [ "$signed_in" -eq 1 ] || return 1
    sleep 2
    "$grab" "$out/signed-in-again.png" >/dev/null || true

    # A second check-in on the same installation opens the vault again.
    step="the check-in after signing in again"
    mark=$(log_lines)
    check_in_with "$password" second "$check_in_x" "$check_in_y"
    logged_after "release generation of user $user: 3" "$mark" 60 || return 1
    sleep 2
    "$grab" "$out/second-checked-in.png" >/dev/null || true
    sleep 10
    heartbeat_cpu=$(cpu_share 10)
    walked=1
  }
  # Where the walk clicks on the screen: the window (1280 x 720) lies at 10,10
  # (Xvfb places it there without a window manager), its sidebar at its start.
  local heartbeat_x=91 heartbeat_y=225 sign_out_x=62 sign_out_y=702
  # The check-in button before the account's first check-in, and after it.
  local first_check_in_x=418 first_check_in_y=255 check_in_x=428 check_in_y=517
  local snack_bar_close_x=1246 snack_bar_close_y=694
  if [ "$decided" = "preAuthWelcome" ] && [ "${button:-0}" -ge 20 ]; then
    press_last_bar
    step="the trust page"
    if next_page trust; then
      press_last_bar
      step="the sign-up form"
      if next_page sign-up-form; then
        # The top bar's language button and the mode switch's two segments
        # come first in the focus chain, then the e-mail field; its Return
        # moves on to the password, whose Return submits the form.
        xdotool key Tab Tab Tab Tab
        xdotool type --delay 20 "$email"
        xdotool key Return
        xdotool type --delay 20 "$password"
        "$grab" "$out/sign-up-form-filled.png" >/dev/null || true
        xdotool key Return
        step="the e-mail code the services print"
        for _ in $(seq 1 120); do
          code=$(sed -n 's/^e-mail code for user [^:]*: \([0-9]\{6\}\)$/\1/p' "$out/run.log" | tail -n 1)
          [ -n "$code" ] && break
          sleep 0.5
        done
      fi
    fi
  fi
  if [ -n "$code" ]; then
    # The code dialog opens with its field focused.
    step="the e-mail code dialog and the vault's first set-up"
    sleep 1
    "$grab" "$out/email-code.png" >/dev/null || true
    xdotool type --delay 20 "$code"
    xdotool key Return
    user=$(sed -n 's/^e-mail code for user \([^:]*\): .*/\1/p' "$out/run.log" | tail -n 1)
    for _ in $(seq 1 240); do
      if grep -qxF "owner key of user $user at generation 1" "$out/run.log"; then
        signed_up=1
        break
      fi
      sleep 0.5
    done
    sleep 2
    "$grab" "$out/signed-up.png" >/dev/null || true
  fi

  # 4. The rest of a new user's first visit, by mouse and keyboard: the
  # identity verification, a check-in refused for a wrong password and taken
  # with the right one, sign out, sign in again and a second check-in.
  local walked=0 home_cpu="" celebration_cpu="" heartbeat_cpu=""
  if [ "$signed_up" -eq 1 ]; then
    walk || true
  fi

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
  if grep -qF "Secure storage is unavailable" "$out/run.log"; then
    echo "FAILED: the app could not use its secure store: $(grep -F "Secure storage is unavailable" "$out/run.log")"
    return 1
  fi
  if [ "$signed_up" -ne 1 ]; then
    echo "FAILED: the sign-up through the window did not get past $step (e-mail code: ${code:-none});" \
      "see the pictures and run.log in $out"
    return 1
  fi
  if [ "$walked" -ne 1 ]; then
    echo "FAILED: after the sign-up the walk through the window did not get past $step;" \
      "see the pictures and run.log in $out"
    return 1
  fi
  if [ "$left" -ne 0 ]; then
    echo "FAILED: after scripts/run was stopped these still run: $(for pid in $app $services; do
      kill -0 "$pid" 2>/dev/null && echo "$pid"
    done)"
    return 1
  fi
  echo "the window showed the welcome page ($colours colours, $button rows of its dark button, $out/screen.png);" \
    "user $user signed up through it (the owner key at generation 1), verified, checked in (a wrong password" \
    "refused), signed out, signed in again and checked in again (release generation 3; pictures in $out);" \
    "the app used ${home_cpu} % of a core on Home, ${celebration_cpu} % on Heartbeat in the 10 s after the first" \
    "check-in and ${heartbeat_cpu} % there 20 s after the second (10 s each, living cards running);" \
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
if ! command -v xdotool >/dev/null 2>&1; then
  echo "SKIPPED: xdotool is not installed (Debian package xdotool, scripts/setup installs it);" \
    "scripts/run --local-services is not checked under Xvfb"
  exit 77
fi
for port in 47100 47101 47102 47103; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "SKIPPED: 127.0.0.1:$port is taken (another scripts/run --local-services?);" \
      "scripts/run --local-services is not checked under Xvfb"
    exit 77
  fi
done

rm -rf "$out"
mkdir -p "$out"

xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash "$0" --inside "$out" "$grab"
