# Sourced by the tests that start the real client under a virtual X server, after they have made
# their work folder $work: a home folder and a desktop session's runtime folder of their own
# inside it (a desktop session has its runtime folder outside the home folder; without one, GLib
# would make ~/.cache stand in for it), $data the client's data folder there, and wait_for.

# Wait for a condition, at most $1 seconds.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

export HOME=$work/home
export XDG_DATA_HOME=$HOME/.local/share
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
data=$XDG_DATA_HOME/ro.vovuvizedarizod.ivozuz
