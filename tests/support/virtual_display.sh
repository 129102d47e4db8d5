# A virtual X server of the caller's own, for the tests that open windows.
#   . virtual_display.sh        then start_virtual_display [SCREEN] ... stop_virtual_display
#   bash virtual_display.sh COMMAND [ARGUMENT...]
# start_virtual_display exports DISPLAY and XAUTHORITY for a new server (SCREEN is
# WIDTHxHEIGHTxDEPTH, 1280x1024x24 unless given; no TCP) and returns once it answers;
# virtual_display_log holds the server's messages. Run as a script, it runs the command on such a
# server and ends with the command's status, the server's messages following a failure.
#
# A display number is taken the X server's own way: a server takes display N only by creating
# /tmp/.XN-lock, which one server alone can make, and a server that finds it made ends before it
# touches the display's sockets; the next number is then tried. Servers started with -displayfd
# take no lock and bind the sockets of each number they try, so two of them started together can
# leave a client of one connected to the other. Only holders of this server's cookie may connect,
# so the server is known to be ready when a client holding the cookie is answered.

start_virtual_display() {
  local screen=${1:-1280x1024x24} number=100 cookie end
  virtual_display_dir=$(mktemp -d)
  virtual_display_log=$virtual_display_dir/server.log
  export XAUTHORITY=$virtual_display_dir/Xauthority
  touch "$XAUTHORITY"
  cookie=$(mcookie)
  while [ "$number" -lt 1000 ]; do
    if [ ! -e "/tmp/.X$number-lock" ]; then
      xauth -q add ":$number" MIT-MAGIC-COOKIE-1 "$cookie"
      Xvfb ":$number" -screen 0 "$screen" -nolisten tcp -auth "$XAUTHORITY" \
        >"$virtual_display_log" 2>&1 </dev/null &
      virtual_display_pid=$!
      export DISPLAY=:$number
      end=$((SECONDS + 120))
      while kill -0 "$virtual_display_pid" 2>/dev/null && [ "$SECONDS" -lt "$end" ]; do
        xdpyinfo >/dev/null 2>&1 && return 0
        sleep 0.1
      done
      kill "$virtual_display_pid" 2>/dev/null || true
      wait "$virtual_display_pid" 2>/dev/null || true
      virtual_display_pid=
      if ! grep -q "already active" "$virtual_display_log"; then
        echo "FAIL: the virtual X server did not start on display :$number"
        cat "$virtual_display_log"
        return 1
      fi
    fi
    number=$((number + 1))
  done
  echo "FAIL: no free X display"
  return 1
}

stop_virtual_display() {
  if [ -n "${virtual_display_pid:-}" ]; then
    kill "$virtual_display_pid" 2>/dev/null || true
    wait "$virtual_display_pid" 2>/dev/null || true
    virtual_display_pid=
  fi
  [ -z "${virtual_display_dir:-}" ] || rm -rf "$virtual_display_dir"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  trap stop_virtual_display EXIT
  start_virtual_display
  set +e
  "$@"
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    echo "--- the virtual X server (display $DISPLAY):"
    cat "$virtual_display_log"
  fi
  exit "$status"
fi
