#!/bin/sh
# Start-up benchmark: the time from starting the fluvora window to its
# window mapped on a virtual display (Xvfb, no window manager), with a
# user's settings and state (100 recent files in the settings file besides
# 10 recent URLs, 1,000 saved positions) against a start with none.
# Interleaved rounds, the order turning over each round, each start with a
# fresh copy of its side's folders (a start writes them on its way out);
# prints each side's median and range, the ratio of the medians (with /
# without; the goal is at most 1.05), the median of the rounds' own ratios
# (each round's two starts side by side, which a slow spell of a shared
# machine disturbs less) and the load average before and after.
#
#   startup_bench.sh FLUVORA WINDOW_MAP_WAIT WORKDIR [ROUNDS]
#
# ROUNDS defaults to 21. Needs Xvfb.
set -eu
fluvora=$1
wait_map=$2
work=$3
rounds=${4:-21}
xvfb=$(command -v Xvfb) || { echo "Xvfb is not installed" >&2; exit 1; }
mkdir -p "$work"
load() { cut -d' ' -f1-3 /proc/loadavg; }

# The two sides' templates.
rm -rf "$work/empty" "$work/full"
mkdir -p "$work/empty/config" "$work/empty/state" "$work/full/config/fluvora" "$work/full/state/fluvora"
{
  echo "[General]"
  printf 'RecentFiles='
  i=0
  while [ $i -lt 100 ]; do
    [ $i -gt 0 ] && printf ', '
    printf '/home/user/Videos/Series %03d/Episode %03d - a rather long title.mkv' $((i / 10)) $i
    i=$((i + 1))
  done
  echo
  printf 'RecentUrls='
  i=0
  while [ $i -lt 10 ]; do
    [ $i -gt 0 ] && printf ', '
    printf 'http://127.0.0.1:8080/clips/clip%02d.mp4' $i
    i=$((i + 1))
  done
  echo
  echo
  echo "[OpenDialog]"
  echo "Compressed=false"
  echo "Folder=/home/user/Videos"
  echo
  echo "[Window]"
  echo "OuterGeometry=@Rect(314 136 357 439)"
} >"$work/full/config/fluvora/fluvora.conf"
{
  echo "fluvora positions 1"
  i=0
  while [ $i -lt 1000 ]; do
    echo "$((60000 + i * 17)) $((300000000 + i)) $((1700000000000000000 + i * 1000)) /home/user/Videos/Film%20$i%20-%20a%20rather%20long%20title%20%281999%29.mkv"
    i=$((i + 1))
  done
} >"$work/full/state/fluvora/positions"

# shellcheck source=virtual_display.sh
. "$(dirname "${BASH_SOURCE[0]}")/virtual_display.sh"
start_virtual_display "$xvfb" "$work"

times="$work/startup_times.txt"
: >"$times"
# measure SIDE: one start with a fresh copy of SIDE's folders.
measure() {
  rm -rf "$work/run"
  cp -r "$work/$1" "$work/run"
  ms=$(env XDG_CONFIG_HOME="$work/run/config" XDG_STATE_HOME="$work/run/state" SDL_AUDIODRIVER=dummy \
    timeout 60 "$wait_map" "$fluvora") || { echo "$1: no window" >&2; exit 1; }
  echo "$1 $ms" >>"$times"
}
sorted() { awk -v k="$1" '$1 == k { print $2 }' "$times" | sort -n; }
median() { sorted "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
lowest() { sorted "$1" | head -n1; }
highest() { sorted "$1" | tail -n1; }

echo "== start-up to a mapped window, $rounds interleaved rounds on display $DISPLAY; load before: $(load)"
# A start before the rounds warms the page cache for both sides alike.
measure empty
: >"$times"
round=0
while [ "$round" -lt "$rounds" ]; do
  if [ $((round % 2)) -eq 0 ]; then measure empty; measure full; else measure full; measure empty; fi
  round=$((round + 1))
done
e=$(median empty)
f=$(median full)
printf '%-40s median %8.1f ms  (range %.1f-%.1f ms)\n' "no settings" "$e" "$(lowest empty)" "$(highest empty)"
printf '%-40s median %8.1f ms  (range %.1f-%.1f ms)\n' "100 recent files, 1,000 positions" "$f" "$(lowest full)" \
  "$(highest full)"
printf 'ratio with / without %.3f (goal <= 1.05)\n' "$(echo "$f / $e" | bc -l)"
# The rounds' own ratios: the n-th start of each side belongs to round n.
paired=$(awk '$1 == "empty" { e[++ne] = $2 } $1 == "full" { f[++nf] = $2 }
  END { for (i = 1; i <= ne && i <= nf; ++i) print f[i] / e[i] }' "$times" | sort -g |
  awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
printf 'median of the rounds'"'"' ratios %.3f\n' "$paired"
echo "load after: $(load)"
