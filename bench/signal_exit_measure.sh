# Shared by the signal-to-exit benchmarks (exit_bench.sh, stop_stall_bench.sh),
# sourced after they set:
#   times   the file that collects "KEY milliseconds status" lines
#   fifo    a named pipe for the measured program's output
#   play    seconds to let the program run after it says it is ready
#   signal  the signal that ends it (TERM, INT)

# measure KEY READY CMD...: starts CMD with its output in the fifo, waits
# for a line holding READY, lets it run for $play seconds, sends $signal
# and appends "KEY milliseconds status" (signal to exit) to $times.
measure() {
  key=$1
  ready=$2
  shift 2
  "$@" >"$fifo" 2>&1 &
  pid=$!
  exec 4<"$fifo"
  found=
  while IFS= read -r line <&4; do
    case $line in *"$ready"*) found=1; break ;; esac
  done
  [ -n "$found" ] || { echo "$key ended before it played: $*" >&2; exit 1; }
  # The rest of its output goes on being read, so that it never blocks.
  cat <&4 >/dev/null &
  drain=$!
  exec 4<&-
  signal_and_time "$key" "$pid"
  wait "$drain" || true
}

# signal_and_time KEY PID: lets PID run for $play seconds, sends $signal
# and appends "KEY milliseconds status" (signal to exit) to $times.
signal_and_time() {
  sleep "$play"
  start=$(date +%s%N)
  kill "-$signal" "$2"
  status=0
  wait "$2" || status=$?
  end=$(date +%s%N)
  echo "$1 $(((end - start) / 1000000)) $status" >>"$times"
}

# median KEY / lowest KEY / highest KEY: over KEY's milliseconds; statuses
# KEY: the exit statuses seen, each once.
sorted() { awk -v k="$1" '$1 == k { print $2 }' "$times" | sort -n; }
median() {
  values=$(sorted "$1")
  count=$(echo "$values" | wc -l)
  echo "$values" | sed -n "$(((count + 1) / 2))p"
}
lowest() { sorted "$1" | head -n 1; }
highest() { sorted "$1" | tail -n 1; }
statuses() { awk -v k="$1" '$1 == k { print $3 }' "$times" | sort -u | tr '\n' ' '; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
