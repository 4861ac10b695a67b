#!/usr/bin/env bash
# Whole-test figures of `mendrel-agent test run` beside Playwright on the same Chromium, page and
# steps, interleaved so that both see the same load. Prints medians (ms) and ratios ours/peer.
#   BIN=build/mendrel-agent [BASE=other/mendrel-agent] bench/peers/side_by_side.sh [ROUNDS] [N_CONCURRENT] [BUSY_LOOPS]
# BASE, when set, is a second build (an earlier commit's) run interleaved with the other two, so
# that a before and after come from one run. BUSY_LOOPS processes that only spin run beside all
# sides the whole time, on the same cores (they inherit the script's affinity: pin it with
# taskset), for the figures of a busy machine; they are ended with the script, also when it is
# interrupted.
# Needs node and npm (Debian's nodejs and npm). Playwright is a peer to measure against, never a
# dependency of the project: the script installs playwright-core itself, once, into
# $PEERS_NODE_DIR (outside the sources), when it is not there yet.
# Pin both sides to the same cores with taskset when the machine is shared.
set -u
here=$(cd "$(dirname "$0")" && pwd)
BIN=$(realpath "${BIN:?set BIN to the mendrel-agent executable}")
BASE=${BASE:+$(realpath "$BASE")}
ROUNDS=${1:-5}; CONC=${2:-8}; BUSY=${3:-0}
. "$here/playwright.sh"
work=$(mktemp -d); cp "$here/whole.toml" "$here/button.html" "$work/"
python3 -m http.server 0 --bind 127.0.0.1 --directory "$work" >"$work/srv.log" 2>&1 & srv=$!
busy=()
trap 'kill $srv ${busy[@]+"${busy[@]}"} 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP
for _ in $(seq 1 "$BUSY"); do sh -c 'while :; do :; done' & busy+=($!); done
echo "cores $(taskset -pc $$ | sed 's/.*: //'), $BUSY busy loops beside; load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for _ in $(seq 1 30); do port=$(grep -o 'port [0-9]*' "$work/srv.log" | awk '{print $2}'); [ -n "$port" ] && break; sleep 0.2; done
run_bin() { # run_bin EXE OUT(0|1): one whole process, wall ms
  local d t0 t1 ok extra=(); d=$(mktemp -d); [ "$2" = 1 ] && extra=(--out "$d/out")
  t0=$(date +%s%N)
  env -i PATH="$PATH" HOME="$d" ProgramData="$d/pd" TMPDIR="${TMPDIR:-/tmp}" "$1" test run "$work/whole.toml" \
    --param "site=127.0.0.1:$port" --no-sandbox "${extra[@]}" >"$d/stdout" 2>&1 && ok=1 || { ok=0; echo "$1 failed: $(tail -n 2 "$d/stdout" | tr '\n' ' ')" >&2; }
  t1=$(date +%s%N); rm -rf "$d"; [ "$ok" = 1 ] && echo $(( (t1 - t0) / 1000000 ))
}
ours() { run_bin "$BIN" "$1"; }
median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a/b}'; }
: >"$work/o0"; : >"$work/p0"; : >"$work/o1"; : >"$work/p1"; : >"$work/b0"; : >"$work/b1"
ours 0 >/dev/null; node "$here/pw_whole.js" "http://127.0.0.1:$port" plain 1 >/dev/null   # warm the page cache
for _ in $(seq 1 "$ROUNDS"); do
  ours 0 >>"$work/o0"; node "$here/pw_whole.js" "http://127.0.0.1:$port" plain 1 >>"$work/p0"
  [ -n "$BASE" ] && run_bin "$BASE" 0 >>"$work/b0"
  ours 1 >>"$work/o1"; node "$here/pw_whole.js" "http://127.0.0.1:$port" traced 1 >>"$work/p1"
  [ -n "$BASE" ] && run_bin "$BASE" 1 >>"$work/b1"
done
o0=$(median <"$work/o0"); p0=$(median <"$work/p0"); o1=$(median <"$work/o1"); p1=$(median <"$work/p1")
echo "whole test, no evidence:    ours $o0 ms, Playwright $p0 ms, ratio $(ratio "$o0" "$p0")"
[ -n "$BASE" ] && { b0=$(median <"$work/b0"); echo "                            base $b0 ms, ratio $(ratio "$b0" "$p0")"; }
echo "whole test, full evidence:  ours $o1 ms (--out), Playwright traced $p1 ms, ratio $(ratio "$o1" "$p1")"
[ -n "$BASE" ] && { b1=$(median <"$work/b1"); echo "                            base $b1 ms, ratio $(ratio "$b1" "$p1")"; }
throughput() { # throughput ours|base|pw: CONC whole tests at once, 3 each; passed tests per minute (failures named)
  local t0 t1 ok pids=(); t0=$(date +%s%N); : >"$work/t_$1"
  for _ in $(seq 1 "$CONC"); do
    if [ "$1" = ours ]; then ( for _ in 1 2 3; do ours 0 >>"$work/t_$1"; done ) &
    elif [ "$1" = base ]; then ( for _ in 1 2 3; do run_bin "$BASE" 0 >>"$work/t_$1"; done ) &
    else ( node "$here/pw_whole.js" "http://127.0.0.1:$port" plain 3 >>"$work/t_$1" 2>/dev/null || echo "peer failed" >&2 ) & fi
    pids+=($!)
  done; wait "${pids[@]}"
  t1=$(date +%s%N)
  ok=$(grep -c '^[0-9]' "$work/t_$1")
  [ "$ok" -lt $((CONC * 3)) ] && echo "$1: $((CONC * 3 - ok)) of $((CONC * 3)) runs failed" >&2
  awk -v n="$ok" -v ms=$(( (t1 - t0) / 1000000 )) 'BEGIN{printf "%.1f", n * 60000 / ms}'
}
if [ "$CONC" -gt 0 ]; then
  to=$(throughput ours); tp=$(throughput pw)
  echo "throughput, $CONC at once:     ours $to tests/min, Playwright $tp tests/min, ratio $(ratio "$to" "$tp")"
  [ -n "$BASE" ] && { tb=$(throughput base); echo "                            base $tb tests/min, ratio $(ratio "$tb" "$tp")"; }
fi
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
