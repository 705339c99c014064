#!/bin/sh
# fluvora-play --demux-only over HTTP on 127.0.0.1 against curl fetching the
# same URL into /dev/null, run by run interleaved so that the load of a
# shared machine falls on both sides; prints the median wall time of RUNS
# runs of each side and their ratio. Servers: Python's http.server (the
# stream is forward-only there) and, where installed, nginx (ranges).
# Beside them, as context: the ffmpeg tool demuxing the same URL
# (-c copy -f null), and what starting each program costs before it reads
# a byte (fluvora-play --version, ffmpeg -version, curl --version: loading
# FFmpeg's libraries is most of it).
#
#   http_demux_bench.sh FLUVORA_PLAY FILE [RUNS]
set -eu
play=$1
file=$2
runs=${3:-5}
dir=$(cd "$(dirname "$file")" && pwd)
name=$(basename "$file")
tmp=$(mktemp -d)
pids=""
trap 'for p in $pids; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"' EXIT
export SDL_AUDIODRIVER=dummy

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
seconds() { start=$(date +%s%N); "$@" >/dev/null 2>&1; end=$(date +%s%N); echo "$start $end" | awk '{ printf "%.3f\n", ($2 - $1) / 1e9 }'; }

# Python's http.server on a port it picks and prints (through a pipe, so
# that the read waits for it).
mkfifo "$tmp/port"
python3 -u -c '
import functools, http.server, sys
h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
h.func.log_message = lambda *a: None
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), h)
print(s.server_address[1], flush=True)
s.serve_forever()' "$dir" >"$tmp/port" &
pids="$pids $!"
read -r port <"$tmp/port"
urls="python=http://127.0.0.1:$port/$name"

if [ -x /usr/sbin/nginx ]; then
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$tmp/nginx.conf" <<CONF
daemon off; master_process off; pid $tmp/nginx.pid; error_log $tmp/error.log;
events {}
http { access_log off; client_body_temp_path $tmp/b; proxy_temp_path $tmp/p; fastcgi_temp_path $tmp/f;
  uwsgi_temp_path $tmp/u; scgi_temp_path $tmp/s;
  server { listen 127.0.0.1:$port; root $dir; } }
CONF
  /usr/sbin/nginx -p "$tmp" -c "$tmp/nginx.conf" -e "$tmp/error.log" &
  pids="$pids $!"
  curl -s -o /dev/null -r 0-0 --retry 10 --retry-connrefused "http://127.0.0.1:$port/$name"
  urls="$urls nginx=http://127.0.0.1:$port/$name"
fi

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for entry in $urls; do
  server=${entry%%=*}
  url=${entry#*=}
  : >"$tmp/ours"
  : >"$tmp/curl"
  : >"$tmp/ffmpeg"
  i=0
  while [ $i -lt "$runs" ]; do
    seconds "$play" --demux-only --no-clock "$url" >>"$tmp/ours"
    seconds curl -s -o /dev/null "$url" >>"$tmp/curl"
    seconds ffmpeg -v error -i "$url" -map 0 -c copy -f null - >>"$tmp/ffmpeg"
    i=$((i + 1))
  done
  ours=$(median <"$tmp/ours")
  peer=$(median <"$tmp/curl")
  ff=$(median <"$tmp/ffmpeg")
  echo "$server: fluvora-play --demux-only ${ours} s, curl ${peer} s, ratio $(awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.2f", a / b }'); ffmpeg -c copy ${ff} s, ratio to curl $(awk -v a="$ff" -v b="$peer" 'BEGIN { printf "%.2f", a / b }')"
done
: >"$tmp/start-ours"
: >"$tmp/start-ffmpeg"
: >"$tmp/start-curl"
i=0
while [ $i -lt "$runs" ]; do
  seconds "$play" --version >>"$tmp/start-ours"
  seconds ffmpeg -version >>"$tmp/start-ffmpeg"
  seconds curl --version >>"$tmp/start-curl"
  i=$((i + 1))
done
echo "start-up: fluvora-play $(median <"$tmp/start-ours") s, ffmpeg $(median <"$tmp/start-ffmpeg") s, curl $(median <"$tmp/start-curl") s"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
