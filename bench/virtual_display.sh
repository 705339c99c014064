# Sourced by the benchmarks that draw: start_virtual_display XVFB WORKDIR
# starts Xvfb on a display of its own (Xvfb picks a free number and writes
# it once it accepts clients), exports DISPLAY, and stops the server when
# the script exits (the EXIT trap is the caller's from then on).
start_virtual_display() {
  local xvfb=$1 work=$2 display
  xfifo="$work/display.fifo"
  rm -f "$xfifo"
  mkfifo "$xfifo"
  "$xvfb" -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5>"$xfifo" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null; rm -f "$xfifo"' EXIT
  read -r display <"$xfifo"
  export DISPLAY=":$display"
}
