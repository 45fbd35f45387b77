#!/usr/bin/env bash
# Makes the .deb from the build folder given, unpacks it into a temporary
# folder and checks what it holds and declares; then the unpacked glowctl
# registers a sign served by the unpacked glowsim and reads its clock; the
# unpacked glowd serves a user made by the unpacked glowctl, and its
# systemd unit and maintainer scripts are what the service needs.
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/glow-deb-XXXXXX")
sim=
glowd=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  [ -n "$glowd" ] && kill "$glowd" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack did not make the package"; }
deb=$(ls "$work"/out/*.deb)
root=$work/root
dpkg-deb -x "$deb" "$root"

for f in usr/bin/glowdesk usr/bin/glowctl usr/bin/glowsim usr/bin/glowd usr/include/glowlink.h \
         usr/lib/pkgconfig/glowlink.pc usr/share/applications/glowdesk.desktop \
         usr/share/icons/hicolor/scalable/apps/glowdesk.svg \
         usr/lib/systemd/system/glowd.service etc/default/glowd; do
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
for d in libqt6widgets6 libqt6network6 libqt6sql6 libqt6sql6-sqlite fonts-noto-cjk qt6-qpa-plugins \
         libqt6httpserver6 adduser; do
  [[ "$depends" == *"$d"* ]] || fail "Depends lacks $d: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = glowdesk ] || fail "package name"

# glowd's service: its own user and data folder from the maintainer
# scripts, the unit running it there with the options file.
control=$work/control
dpkg-deb -e "$deb" "$control"
for script in postinst prerm postrm; do
  [ -x "$control/$script" ] || fail "$script is missing or not executable"
  sh -n "$control/$script" || fail "$script does not parse"
done
grep -q 'adduser --system --group --home /var/lib/glowd' "$control/postinst" ||
  fail "postinst does not make the user glowd"
grep -q 'chown glowd:glowd /var/lib/glowd' "$control/postinst" ||
  fail "postinst does not give /var/lib/glowd to glowd"
grep -qx '/etc/default/glowd' "$control/conffiles" || fail "/etc/default/glowd is no conffile"
unit=$root/usr/lib/systemd/system/glowd.service
for line in 'User=glowd' 'EnvironmentFile=-/etc/default/glowd' \
            'ExecStart=/usr/bin/glowd --data-dir /var/lib/glowd $GLOWD_OPTIONS' \
            'ReadWritePaths=/var/lib/glowd' 'NoNewPrivileges=yes' 'ProtectSystem=strict' \
            'AmbientCapabilities=CAP_NET_RAW' 'SupplementaryGroups=dialout'; do
  grep -qxF "$line" "$unit" || fail "the unit lacks $line"
done
for line in 'PrivateDevices=yes' 'PrivateNetwork=yes' 'MemoryDenyWriteExecute=yes'; do
  ! grep -qxF "$line" "$unit" || fail "the unit has $line, which breaks serial ports or raw sockets"
done
grep -q '^GLOWD_OPTIONS="--listen 127.0.0.1:8080"' "$root/etc/default/glowd" ||
  fail "the options file does not keep glowd on loopback"
if command -v systemd-analyze >/dev/null; then
  # The unit as systemd loads it, its program at the unpacked path.
  mkdir -p "$work/unit"
  sed "s|/usr/bin/glowd|$root/usr/bin/glowd|" "$unit" >"$work/unit/glowd.service"
  systemd-analyze verify --man=no "$work/unit/glowd.service" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log" >&2; fail "systemd-analyze verify"; }
  ! grep -q 'Unknown key\|Failed to parse' "$work/verify.log" ||
    { cat "$work/verify.log" >&2; fail "systemd-analyze verify"; }
fi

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

# The unpacked glowd with a user the unpacked glowctl made.
[[ "$("$root/usr/bin/glowd" --help)" == *"--data-dir"* ]] || fail "glowd --help"
GLOWCTL_USER_PASSWORD=first-admin-pass ctl user add admin --role administrator >/dev/null ||
  fail "glowctl user add"
"$root/usr/bin/glowd" --data-dir "$data" --listen 127.0.0.1:0 >"$work/glowd-out" 2>"$work/glowd-err" &
glowd=$!
for _ in $(seq 100); do grep -q 'listening on' "$work/glowd-out" && break; sleep 0.1; done
url=$(sed -n 's/^glowd: listening on \(http:.*\)$/\1/p' "$work/glowd-out")
[ -n "$url" ] || { cat "$work/glowd-err" >&2; fail "glowd did not start"; }
token=$(curl -sf -X POST "$url/api/v1/login" -H 'Content-Type: application/json' \
  -d '{"name":"admin","password":"first-admin-pass"}' |
  /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])') ||
  fail "login to the unpacked glowd"
[[ "$(curl -sf "$url/api/v1/me" -H "Authorization: Bearer $token")" == *'"role":"administrator"'* ]] ||
  fail "GET /api/v1/me"
kill -TERM "$glowd"
wait "$glowd" || fail "glowd did not end cleanly"
glowd=
