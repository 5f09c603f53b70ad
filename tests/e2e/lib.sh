# Shared by scripts/demo and tests/e2e/run: a build pointed at the loopback services, a virtual
# display, the release host, the installer in its own HOME, and what to look at afterwards.

E2E_PORT=${E2E_PORT:-47291}
E2E_ORIGIN="http://127.0.0.1:$E2E_PORT"
e2e_pids=()

# Configures and builds the program with the mirror and the report service on the loopback host,
# and with a feed key of the build folder's own: made once by fetchwell-sign and kept in
# BUILD/e2e-signing, as a vendor keeps theirs (E2E_KEYS names it afterwards).
e2e_build() {  # build_dir
  E2E_KEYS="$1/e2e-signing"
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFETCHWELL_MIRROR_BASE_URL="$E2E_ORIGIN/mirror" \
    -DFETCHWELL_REPORT_CONFIG_URL="$E2E_ORIGIN/bugreport/BugReport.php" >/dev/null &&
    cmake --build "$1" --target fetchwell-sign || return 1
  if [[ ! -s "$E2E_KEYS/public-key" ]]; then
    rm -rf "$E2E_KEYS"
    "$1/fetchwell-sign" keygen "$E2E_KEYS" >"$1/e2e-public-key" 2>/dev/null &&
      mv "$1/e2e-public-key" "$E2E_KEYS/public-key" || return 1
  fi
  cmake -S . -B "$1" -DFETCHWELL_FEED_PUBLIC_KEY="$(cat "$E2E_KEYS/public-key")" >/dev/null &&
    cmake --build "$1" --target fetchwell fetchwell_release_host fetchwell_close_request \
      fetchwell_roomy_disk
}

# The feeds of a sample release (make_release), the primary and the mirror's copy.
e2e_feeds() {  # case_dir
  echo "$1/release/latest-mac.yml" "$1/mirror/config/mac/music/tarnix/orvella/latest-mac.yml"
}

# Signs the release's feeds with the build's key, as the vendor does before publishing.
e2e_sign_release() {  # build_dir, case_dir
  local feed
  for feed in $(e2e_feeds "$2"); do
    "$1/fetchwell-sign" sign "$E2E_KEYS/feed-signing-key.pem" "$feed" >/dev/null || return 1
  done
}

# Changes a signed feed the way an intruder on the host would: the application archive becomes
# one of theirs (planted as release/Orvella-2.4.0-mac-evil.zip), with its own digest and size.
# The vendor's signature stays beside the feed; the signed feed is kept as FEED.signed.
e2e_tamper_feed() {  # case_dir, feed
  local evil=$1/release/Orvella-2.4.0-mac-evil.zip
  cp "$1/good/ffmpeg-6.1.zip" "$evil"
  cp "$2" "$2.signed"
  sed -i -e "s|Orvella-2.4.0-mac.zip|Orvella-2.4.0-mac-evil.zip|" \
    -e "s|sha512: .*|sha512: $(openssl dgst -sha512 -binary "$evil" | base64 -w0)|" \
    -e "0,/size: .*/s//size: $(stat -c %s "$evil")/" "$2"
}

e2e_restore_feed() {  # feed: the vendor's signed feed back in place
  mv "$1.signed" "$1"
}

e2e_start_display() {
  if [[ -n "${DISPLAY:-}" && -z "${E2E_FORCE_XVFB:-}" ]]; then return 0; fi
  local display=99
  while [[ -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  e2e_pids+=($!)
  export DISPLAY=":$display"
  for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "e2e: Xvfb did not start" >&2
  return 1
}

e2e_start_host() {  # case_dir, rate (bytes/s per connection, 0 for none), [feed hold in ms]
  "$build/fetchwell_release_host" --root "$1" --port "$E2E_PORT" --record "$1/record" \
    --rate "$2" --hold-feed-ms "${3:-0}" >"$1/host.log" 2>&1 &
  e2e_host_pid=$!
  e2e_pids+=($e2e_host_pid)
  wait_for 10 curl -sf -o /dev/null "$E2E_ORIGIN/track" && : > "$1/record"
}

e2e_stop_host() {
  kill "$e2e_host_pid" 2>/dev/null || true
  wait "$e2e_host_pid" 2>/dev/null || true
}

# Starts the installer in the background with a HOME of its own and no session bus.
# E2E_PRELOAD, when set, names a library of tests/preload/ loaded into the installer.
e2e_start_installer() {  # build_dir, case_dir
  mkdir -p "$2/home"
  HOME="$2/home" XDG_DATA_HOME= XDG_STATE_HOME= DBUS_SESSION_BUS_ADDRESS="unix:path=$2/no-bus" \
    TRACE_URL="$E2E_ORIGIN/track" LD_PRELOAD="${E2E_PRELOAD:-}" \
    "$1/fetchwell" --feed-url "$E2E_ORIGIN/release/latest-mac.yml" >"$2/stdout" 2>&1 &
  e2e_installer_pid=$!
}

e2e_wait_exit() {  # seconds; returns the installer's exit status (124 when it did not end)
  local deadline=$((SECONDS + $1))
  while kill -0 "$e2e_installer_pid" 2>/dev/null; do
    if ((SECONDS >= deadline)); then
      kill "$e2e_installer_pid"
      wait "$e2e_installer_pid" 2>/dev/null
      return 124
    fi
    sleep 0.2
  done
  wait "$e2e_installer_pid"
}

e2e_stop_all() {
  if [[ -n "${e2e_installer_pid:-}" ]]; then kill "$e2e_installer_pid" 2>/dev/null || true; fi
  for pid in "${e2e_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}

e2e_window() {
  xdotool search --onlyvisible --name "Orvella Installer" 2>/dev/null | head -1
}

e2e_window_shown() {
  [[ -n "$(e2e_window)" ]]
}

e2e_screenshot() {  # file: the installer window alone
  local window
  window=$(e2e_window)
  if [[ -n "$window" ]]; then
    import -window "$window" "$1"
  else
    import -window root "$1"
  fi
}

# The window manager's close button, which Xvfb lacks: a WM_DELETE_WINDOW message.
e2e_request_close() {
  "$build/fetchwell_close_request" "$(e2e_window)"
}

# Clicks the Retry button, centred in the region below the 250-pixel result panel.
e2e_click_retry() {
  local window X Y WIDTH HEIGHT
  window=$(e2e_window)
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + 250 + (HEIGHT - 250) / 2)) click 1
}

wait_for() {  # seconds, command...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS >= deadline)) && return 1
    sleep 0.2
  done
}

tracked_states() {  # case_dir: the tracked states in the order the host saw them
  grep '^track ' "$1/record" | sed -E 's/.*state=([A-Za-z]+).*/\1/' | tr '\n' ' ' | sed 's/ $//'
}

jq_roles() {  # registry file, expected comma-separated sorted roles
  node -e 'const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    process.exit(Object.keys(r).sort().join(",") === process.argv[2] ? 0 : 1)' "$1" "$2"
}

uploaded_log_matches() {  # gz file, log file: the upload is the log as it stood then
  local uploaded
  uploaded=$(mktemp)
  gzip -dc "$1" > "$uploaded" || return 1
  [[ -s "$uploaded" ]] && cmp -s "$uploaded" <(head -c "$(stat -c %s "$uploaded")" "$2")
  local same=$?
  rm -f "$uploaded"
  return $same
}
