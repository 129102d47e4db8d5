# Sourced by the scripts that run Windows programs under Wine: a prefix and HOME of their own,
# no display, no .NET or browser installs, no debugger on a crash; then the Wine server and the
# prefix started with every stream sent away (Wine's background processes would otherwise hold
# the caller's output pipe open).
#   wine_prefix=PREFIX wine_home=HOME; . wine_environment.sh
export WINEPREFIX="$wine_prefix"
export HOME="$wine_home"
export WINEDEBUG=-all
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY
mkdir -p "$HOME"
wineserver -p </dev/null >/dev/null 2>&1
/usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1
