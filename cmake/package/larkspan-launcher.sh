#!/bin/sh
# Starts an installed Larkspan: its two local services (the web service the interface talks to
# and the renderer service), then the window. A service that already answers on its port is
# left alone; the ones started here stop when the window closes. Their data and logs live in the
# user's data folder ($XDG_DATA_HOME or ~/.local/share).
set -u
here=$(dirname "$(readlink -f "$0")")
prefix=$(dirname "$here")
lib="$prefix/lib/larkspan"
renderer="$prefix/share/larkspan/renderer"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
case $data in /*) ;; *) data="$HOME/.local/share" ;; esac
logs="$data/larkspan-services"
mkdir -p "$logs"

answers() { curl -fsS -o /dev/null --max-time 2 "$1" 2>/dev/null; }
started=""

wait_for() {
  n=0
  while [ $n -lt 120 ]; do
    answers "$1" && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.5
    n=$((n + 1))
  done
  return 1
}

web_port=18080
if ! answers "http://127.0.0.1:$web_port/api/larkspan/health"; then
  "$lib/larkspan-web" --port "$web_port" 2>>"$logs/web-service.log" &
  web_pid=$!
  started="$started $web_pid"
  if ! wait_for "http://127.0.0.1:$web_port/api/larkspan/health" "$web_pid"; then
    echo "larkspan: the web service did not start (log: $logs/web-service.log)" >&2
    kill $started 2>/dev/null
    exit 1
  fi
fi

# The renderer needs Node.js 20 or later and Chromium; without them Larkspan runs, and what
# needs a browser says so.
if ! answers "http://127.0.0.1:18081/health"; then
  node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
  if [ "$node_major" -ge 20 ] 2>/dev/null && [ -f "$renderer/src/main.mjs" ]; then
    (cd "$renderer" && exec node src/main.mjs) >>"$logs/renderer.log" 2>&1 &
    started="$started $!"
  else
    echo "larkspan: the renderer service needs Node.js 20 or later; starting without it" >&2
  fi
fi

"$lib/larkspan" "$@"
status=$?
[ -n "$started" ] && kill $started 2>/dev/null
exit $status
