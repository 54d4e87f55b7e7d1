# A private X server for the scripts that run the emulator without a display
# of their own (scripts/run-demo.sh, bench/run.sh); sourced, not run.
#
#   private_display_start WIDTHxHEIGHT [Xvfb options...]
#
# starts Xvfb with -displayfd (it picks a free display number itself) and
# returns once a client has connected to it: on a busy machine a server
# names its display well before it takes connections, and a program started
# on it in between fails with "No display". Sets DISPLAY and
# private_display_pid (the caller stops the server). Waits at most
# KELVASH_DISPLAY_WAIT seconds (120); on failure it says why and returns 1.
#
# The server runs with -noreset: an X server that loses its last client
# resets and refuses connections while it does, and the client that waited
# for it here is its last client until the program connects.

private_display_start() {
  local size=$1
  shift
  local attempt
  command -v Xvfb > /dev/null ||
    { echo "Xvfb is needed (scripts/install-deps.sh installs it)." >&2; return 1; }
  command -v xdpyinfo > /dev/null ||
    { echo "xdpyinfo is needed (scripts/install-deps.sh installs it)." >&2; return 1; }
  # Servers started at the same moment can pick the same number; the loser
  # exits, and a new one is started.
  for attempt in 1 2 3; do
    private_display_try "$size" "$@" && return 0
    [ "$private_display_failure" = exited ] || break
  done
  return 1
}

# One server; private_display_failure tells an early exit from a timeout.
private_display_try() {
  local size=$1
  shift
  local limit=${KELVASH_DISPLAY_WAIT:-120} display_file number started=$SECONDS
  private_display_failure=""
  display_file=$(mktemp) || return 1
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset "$@" 3> "$display_file" \
    > /dev/null 2>&1 &
  private_display_pid=$!
  while :; do
    number=$(head -n1 "$display_file")
    if [ -n "$number" ] && xdpyinfo -display ":$number" > /dev/null 2>&1; then
      rm -f "$display_file"
      export DISPLAY=":$number"
      return 0
    fi
    if ! kill -0 "$private_display_pid" 2> /dev/null; then
      wait "$private_display_pid" 2> /dev/null || true
      echo "Xvfb exited before it took a connection." >&2
      private_display_failure=exited
      break
    fi
    if [ $((SECONDS - started)) -ge "$limit" ]; then
      echo "Xvfb${number:+ (display :$number)} took no connection in $limit seconds" \
        "(KELVASH_DISPLAY_WAIT)." >&2
      kill "$private_display_pid" 2> /dev/null
      wait "$private_display_pid" 2> /dev/null || true
      private_display_failure=timeout
      break
    fi
    sleep 0.2
  done
  rm -f "$display_file"
  private_display_pid=""
  return 1
}
