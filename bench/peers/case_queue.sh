#!/usr/bin/env bash
# The peer figures of the case-load benchmark (bench/service/case_load.cpp, BM_CaseLoad): the same
# queue of small cases on the same page, run by Playwright with one browser per worker.
#   [PEER_EVIDENCE=traced|plain] bench/peers/case_queue.sh [WORKERS...]      (default: 4 8 12)
# The peer keeps a trace of each case and its screenshots by default, as the queue's cases keep
# theirs (evidence "always"); PEER_EVIDENCE=plain keeps nothing, as the queue's cases keep nothing
# under MENDREL_BENCH_EVIDENCE=off.
# Needs node and npm (Debian's nodejs and npm). Playwright is a peer to measure against, never a
# dependency of the project: the script installs playwright-core itself, once, into
# $PEERS_NODE_DIR (outside the sources), when it is not there yet.
# Pin it to the cores BM_CaseLoad ran on (taskset -c 2-7) and give the load beside the figures.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/playwright.sh"
work=$(mktemp -d)
# The page of the queue's cases, as BM_CaseLoad serves it.
cat >"$work/index.html" <<'HTML'
<html><body>
<button id="more" onclick="document.getElementById('n').textContent = +document.getElementById('n').textContent + 1">more</button>
<span id="n">0</span>
<input id="name"><input id="mail">
<p id="out">ready</p>
</body></html>
HTML
python3 -m http.server 0 --bind 127.0.0.1 --directory "$work" >"$work/srv.log" 2>&1 & srv=$!
trap 'kill $srv 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 1 30); do port=$(grep -o 'port [0-9]*' "$work/srv.log" | awk '{print $2}'); [ -n "$port" ] && break; sleep 0.2; done
[ $# -eq 0 ] && set -- 4 8 12
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for workers in "$@"; do node "$here/pw_queue.js" "http://127.0.0.1:$port/index.html" "$workers" 48 "${PEER_EVIDENCE:-traced}"; done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
