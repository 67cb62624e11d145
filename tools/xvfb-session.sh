# Sourced by ./dev test: a private X server (Xvfb) so the desktop-window tests run without a
# screen. Exports DISPLAY; tests that need no display unset it themselves.
xvfb_session_start() {
  XVFB_DIR=$(mktemp -d /tmp/vemra-xvfb.XXXXXX)
  local fifo=$XVFB_DIR/displayfd
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$fifo" >"$XVFB_DIR/xvfb.log" 2>&1 &
  XVFB_PID=$!
  local number
  if read -r -t 10 number <"$fifo" && [ -n "$number" ]; then
    export DISPLAY=":$number"
    unset WAYLAND_DISPLAY
    echo "[dev] Xvfb ready on $DISPLAY"
  else
    echo "[dev] Xvfb did not start; the desktop-window tests will skip" >&2
    cat "$XVFB_DIR/xvfb.log" >&2 || true
  fi
}

xvfb_session_stop() {
  kill "${XVFB_PID:-}" 2>/dev/null || true
  wait "${XVFB_PID:-}" 2>/dev/null || true
  rm -rf "${XVFB_DIR:-/nonexistent}"
}
