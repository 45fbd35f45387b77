#!/usr/bin/env bash
# Makes the .deb from the build folder given, unpacks it into a temporary
# folder and checks what it holds and declares; then the unpacked glowctl
# registers a sign served by the unpacked glowsim and reads its clock.
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/glow-deb-XXXXXX")
sim=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack did not make the package"; }
deb=$(ls "$work"/out/*.deb)
root=$work/root
dpkg-deb -x "$deb" "$root"

for f in usr/bin/glowdesk usr/bin/glowctl usr/bin/glowsim usr/include/glowlink.h \
         usr/lib/pkgconfig/glowlink.pc usr/share/applications/glowdesk.desktop \
         usr/share/icons/hicolor/scalable/apps/glowdesk.svg; do
  [ -e "$root/$f" ] || fail "$f is missing"
done
so=$(readelf -d "$root"/usr/lib/libglowlink.so.* 2>/dev/null | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p' | head -1)
[ "$so" = libglowlink.so.0 ] || fail "SONAME is '$so'"
[ -e "$root/usr/lib/libglowlink.so.0" ] || fail "libglowlink.so.0 is missing"
flags=$(PKG_CONFIG_PATH="$root/usr/lib/pkgconfig" pkg-config --cflags --libs glowlink)
[ "$(realpath -m "$(sed -n 's/^-I\([^ ]*\).*/\1/p' <<<"$flags")")" = "$root/usr/include" ] ||
  fail "pkg-config --cflags: $flags"
[[ "$flags" == *"-lglowlink"* ]] || fail "pkg-config --libs: $flags"
depends=$(dpkg-deb -f "$deb" Depends)
for d in libqt6widgets6 libqt6network6 libqt6sql6 libqt6sql6-sqlite fonts-noto-cjk qt6-qpa-plugins; do
  [[ "$depends" == *"$d"* ]] || fail "Depends lacks $d: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = glowdesk ] || fail "package name"

# The unpacked programs, with no help from the build tree.
export LD_LIBRARY_PATH= QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
[[ "$("$root/usr/bin/glowctl" --help)" == "Usage: glowctl"* ]] || fail "glowctl --help"
[[ "$("$root/usr/bin/glowsim" --help)" == "Usage: glowsim"* ]] || fail "glowsim --help"
libraries=$(ldd "$root/usr/bin/glowctl")
[[ "$libraries" == *"$root/usr/bin/../lib/libglowlink.so.0"* ]] ||
  fail "glowctl does not take the packaged libglowlink: $libraries"

mkfifo "$work/sim-in"
"$root/usr/bin/glowsim" --tcp 0/1.7 <"$work/sim-in" >"$work/sim-out" 2>&1 &
sim=$!
exec 3>"$work/sim-in"
for _ in $(seq 100); do grep -q '^ready' "$work/sim-out" && break; sleep 0.1; done
port=$(sed -n 's/^controller 1\.7 tcp 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/sim-out")
[ -n "$port" ] || { cat "$work/sim-out" >&2; fail "glowsim did not start"; }
data=$work/data
mkdir -p "$data"
ctl() { "$root/usr/bin/glowctl" --data-dir "$data" "$@"; }
ctl zone add 1 东区 >/dev/null
ctl device add --name 甲 --zone 1 --crossing 7 --transport tcp --link direct \
  --ip 127.0.0.1 --port "$port" --timeout 1000 >/dev/null
[[ "$(ctl --json devices)" == *'"name": "甲"'* ]] || fail "glowctl devices"
[[ "$(ctl clock get 甲)" == *大屏当前时间* ]] || fail "glowctl clock get against glowsim"
echo quit >&3
exec 3>&-
wait "$sim" || fail "glowsim did not end cleanly"
sim=
