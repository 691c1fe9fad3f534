#!/usr/bin/env bash
# The check of `scripts/run --local-services` under Xvfb: scripts/run starts
# zelvane-local-services and the development build's app on a virtual X
# display; the app's window shows (the screen is not blank: a picture of it is
# kept as screen.png in the output folder, with run.log); once scripts/run is
# stopped (SIGTERM), neither the app nor the services run any more.
#
#   scripts_run_xvfb_test.sh <zelvane-screen-grab> <output folder>
#
# Exits 77 (CTest's skip) with a message where xvfb-run is not installed or
# the services' ports are held by another run.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)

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
  # A moment later, for the picture kept: the first frame may be a partial one.
  sleep 2
  "$grab" "$out/screen.png" >/dev/null || true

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
  if [ "$left" -ne 0 ]; then
    echo "FAILED: after scripts/run was stopped these still run: $(for pid in $app $services; do
      kill -0 "$pid" 2>/dev/null && echo "$pid"
    done)"
    return 1
  fi
  echo "the window showed ($colours colours, $out/screen.png); the app ($app) and the services ($services) ended"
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
