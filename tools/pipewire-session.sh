# Sourced by ./dev test: a private PipeWire session (D-Bus, pipewire, wireplumber) with a
# 12-channel 7.1.4 null sink named "vemra-test-sink". Exports the environment the tests use.
pw_session_start() {
  PW_SESSION_DIR=$(mktemp -d /tmp/vemra-pw.XXXXXX)
  chmod 700 "$PW_SESSION_DIR"
  export XDG_RUNTIME_DIR=$PW_SESSION_DIR/run
  export PW_XDG_STATE_HOME=$PW_SESSION_DIR/state
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$PW_XDG_STATE_HOME" "$PW_SESSION_DIR/config/pipewire/pipewire.conf.d"
  cat > "$PW_SESSION_DIR/config/pipewire/pipewire.conf.d/vemra-null-sink.conf" <<'CONF'
context.objects = [
  { factory = adapter
    args = {
      factory.name     = support.null-audio-sink
      node.name        = "vemra-test-sink"
      node.description = "Vemra Test Sink (7.1.4)"
      media.class      = "Audio/Sink"
      audio.channels   = 12
      audio.position   = [ FL FR FC LFE SL SR RL RR TFL TFR TRL TRR ]
      monitor.channel-volumes = true
    }
  }
]
CONF
  local env_common=(XDG_CONFIG_HOME="$PW_SESSION_DIR/config" XDG_STATE_HOME="$PW_XDG_STATE_HOME")
  dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile >/dev/null 2>&1 &
  PW_DBUS_PID=$!
  sleep 0.2
  env "${env_common[@]}" pipewire >"$PW_SESSION_DIR/pipewire.log" 2>&1 &
  PW_PID=$!
  sleep 0.2
  env "${env_common[@]}" wireplumber >"$PW_SESSION_DIR/wireplumber.log" 2>&1 &
  PW_WP_PID=$!
  local i
  for i in $(seq 1 100); do
    if pw-link -i 2>/dev/null | grep -q 'vemra-test-sink:playback'; then
      export VEMRA_TEST_PIPEWIRE_SINK=vemra-test-sink
      echo "[dev] PipeWire session ready ($XDG_RUNTIME_DIR)"
      return 0
    fi
    sleep 0.1
  done
  echo "[dev] PipeWire session did not come up; output tests will skip the audio server" >&2
  cat "$PW_SESSION_DIR/pipewire.log" >&2 || true
}

pw_session_stop() {
  kill "${PW_WP_PID:-}" "${PW_PID:-}" "${PW_DBUS_PID:-}" 2>/dev/null || true
  wait "${PW_WP_PID:-}" "${PW_PID:-}" "${PW_DBUS_PID:-}" 2>/dev/null || true
  rm -rf "${PW_SESSION_DIR:-/nonexistent}"
}
