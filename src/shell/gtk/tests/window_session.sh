# What a window test shares once inside its virtual display: a private folder for the program's
# home and runtime folders and its standard error, `fail`, and the program (its pid in `pid`)
# ended and the folder removed however the test ends. Sourced, not run.
work=$(mktemp -d)
pid=
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- the program's standard error:"; cat "$work/stderr" 2>/dev/null; exit 1; }

export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime
export XDG_DATA_HOME=$HOME/.local/share
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
