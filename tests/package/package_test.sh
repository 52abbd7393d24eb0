#!/usr/bin/env bash
# package_test.sh BUILD_DIR: makes the Debian package, installs it with its
# maintainer scripts into a throwaway root (dpkg --root, scripts run outside a
# chroot and honour DPKG_ROOT), checks the layout, modes and ownership, then
# removes and purges it. Exit 77: skipped.
set -euo pipefail
build="$1"

skip() { echo "SKIP: $*"; exit 77; }
command -v dpkg-deb >/dev/null || skip "dpkg-deb is missing (not a Debian system)"
command -v cpack >/dev/null || skip "cpack is missing"
[ "$(id -u)" -eq 0 ] || skip "needs root (ownership, capabilities)"

fails=0
check() {  # check DESCRIPTION COMMAND...
    local what="$1"
    shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what"; fails=$((fails + 1)); fi
}
mode_is() {  # mode_is PATH MODE UID GID
    local got
    got="$(stat -c '%a %u %g' "$1" 2>/dev/null)"
    [ "$got" = "$2 $3 $4" ] || { echo "     $1: $got, want $2 $3 $4"; return 1; }
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb="$(ls "$work"/out/corvane_*.deb)"

# The throwaway root: an empty dpkg database and the account files.
R="$work/root"
mkdir -p "$R/var/lib/dpkg/info" "$R/var/lib/dpkg/updates" "$R/etc"
touch "$R/var/lib/dpkg/status" "$R/var/lib/dpkg/available"
echo 'root:x:0:' >"$R/etc/group"
echo 'root:*::' >"$R/etc/gshadow"
echo 'root:x:0:0:root:/root:/bin/sh' >"$R/etc/passwd"
dpkg_r() {
    dpkg --root="$R" --force-script-chrootless --force-depends --log=/dev/null "$@" >"$work/dpkg.out" 2>&1 ||
        { cat "$work/dpkg.out"; return 1; }
}

check "package installs" dpkg_r -i "$deb"
inst="$R/opt/corvane"
data="$R/var/opt/corvane"
gid="$(awk -F: '$1 == "corvane" { print $3 }' "$R/etc/group")"
check "group corvane created" test -n "$gid"

for f in cv_fltdvr cv_run cvctl; do
    check "$f 0755 root:root" mode_is "$inst/$f" 755 0 0
done
for f in libcv_platform.so libcv_skin.so libCv_Utils.so; do
    check "$f 0644 root:root" mode_is "$inst/$f" 644 0 0
done
check "install folder 0755 root:root" mode_is "$inst" 755 0 0
# Every program and library finds every library it links in the install
# folder.
for f in "$inst"/*; do
    [ -f "$f" ] && { [ -x "$f" ] || [[ "$f" == *.so ]]; } && [ ! -L "$f" ] || continue
    check "$(basename "$f") finds its libraries" sh -c "! ldd '$f' | grep -q 'not found'"
done
check "data folder 2770 root:corvane" mode_is "$data" 2770 0 "$gid"
check "log folder 2770 root:corvane" mode_is "$data/log" 2770 0 "$gid"
for f in filters.dat hosts.dat; do
    check "$f 0660 root:corvane" mode_is "$data/$f" 660 0 "$gid"
    check "$f linked from the install folder" test "$(readlink "$inst/$f")" = "/var/opt/corvane/$f"
done
for f in corvane cvctl cv_run; do
    check "$f in PATH" test "$(readlink "$R/usr/bin/$f")" = "/opt/corvane/$f"
done
check "log linked from the install folder" test "$(readlink "$inst/log")" = /var/opt/corvane/log
check "filters.dat is the shipped one" cmp -s "$data/filters.dat" "$inst/defaults/filters.dat"
check "default ACL: new files group-writable" sh -c "getfacl -cdp '$data/log' | grep -qx 'group::rwx'"

# What the lists of group-only programs and capabilities in the post-install
# script name, the install gave.
postinst="$R/var/lib/dpkg/info/corvane.postinst"
eval "$(grep -E '^(group_only|capabilities)=' "$postinst")"
for f in $group_only; do
    check "$f 0750 root:corvane" mode_is "$inst/$f" 750 0 "$gid"
done
for entry in $capabilities; do
    check "${entry%%=*} has ${entry#*=}" sh -c "getcap '$inst/${entry%%=*}' | grep -q '${entry#*=}'"
done

# A member with umask 022 makes a log file another member can append to; a
# non-member cannot read filters.dat.
as_member() { setpriv --reuid=4242 --regid=4242 --groups="$gid" --inh-caps=-all "$@"; }
check "a member's new file is group-writable" as_member sh -c "umask 022; echo x >'$data/log/m.log'"
check "the other members may append to it" \
    setpriv --reuid=4343 --regid=4343 --groups="$gid" --inh-caps=-all sh -c "echo y >>'$data/log/m.log'"
check "a non-member cannot read filters.dat" \
    setpriv --reuid=4444 --regid=4444 --clear-groups --inh-caps=-all sh -c "! cat '$data/filters.dat' 2>/dev/null"

unit="$R/lib/systemd/system/cv_fltdvr.service"
check "unit starts the installed daemon" grep -qx "ExecStart=/opt/corvane/cv_fltdvr" "$unit"
check "unit runs with the group" grep -qx "Group=corvane" "$unit"
session_unit="$R/lib/systemd/system/cv_session.service"
check "session unit runs the unattended session" \
    grep -qx "ExecStart=/opt/corvane/cvctl session --unattended" "$session_unit"
check "session unit comes after the daemon" grep -qx "After=cv_fltdvr.service" "$session_unit"
if command -v systemctl >/dev/null; then
    check "daemon enabled" test -L "$R/etc/systemd/system/multi-user.target.wants/cv_fltdvr.service"
    check "session not enabled unasked" \
        test ! -e "$R/etc/systemd/system/multi-user.target.wants/cv_session.service"
fi
check "corvane.conf linked from the install folder" \
    test "$(readlink "$inst/corvane.conf")" = /var/opt/corvane/corvane.conf
check "menu entry runs the program" grep -qx "Exec=/opt/corvane/corvane" "$R/usr/share/applications/corvane.desktop"
check "menu icon" test -s "$R/usr/share/icons/hicolor/scalable/apps/corvane.svg"
check "autostart entry" grep -qx "Exec=/opt/corvane/corvane" "$R/etc/xdg/autostart/Corvane.desktop"
for c in cvctl cv_run; do
    check "bash completion of $c" grep -q "complete -F _$c $c" "$R/usr/share/bash-completion/completions/$c"
done
for page in man1/cv_run.1 man1/cvctl.1 man1/corvane.1 man5/filters.dat.5 man8/cv_fltdvr.8; do
    check "man page $page, compressed" sh -c "gzip -t '$R/usr/share/man/$page.gz'"
done
check "copyright file" grep -q "^Files: \*" "$R/usr/share/doc/corvane/copyright"
check "changelog of this version" sh -c "zcat '$R/usr/share/doc/corvane/changelog.gz' | head -1 | grep -q \"^corvane ($(dpkg-deb -f "$deb" Version))\""
if command -v lintian >/dev/null; then
    check "lintian finds no error" sh -c "lintian --fail-on error '$deb' >'$work/lintian.out' 2>&1 || { grep '^E:' '$work/lintian.out'; false; }"
else
    echo "skip lintian: not installed"
fi

# Without systemd, removal stops a daemon started with --background (here an
# unprivileged one in a network namespace of its own) by its pid file, and
# the listener holder with it.
mkdir -p "$R/run"
chmod 1777 "$R/run"
daemon_started=false
if unshare --net setpriv --reuid=4242 --regid=4242 --clear-groups --inh-caps=-all \
    env CV_DRIVER_DIR="$R/run/cv_fltdvr" "$inst/cv_fltdvr" --background >/dev/null 2>&1; then
    daemon_started=true
fi
check "a background daemon writes its pid file" test -s "$R/run/cv_fltdvr.pid"
daemon_pid="$(cat "$R/run/cv_fltdvr.pid" 2>/dev/null || echo 0)"

echo "edited" >>"$data/filters.dat"
check "package removes" dpkg_r -r corvane
check "removal keeps filters.dat" grep -q edited "$data/filters.dat"
check "removal keeps the logs" test -s "$data/log/m.log"
check "removal drops hosts.dat" test ! -e "$data/hosts.dat"
check "removal empties the install folder" test ! -e "$inst"
if $daemon_started; then
    check "removal stops the background daemon" sh -c "! kill -0 $daemon_pid 2>/dev/null"
    check "no holder of the package runs" sh -c \
        "! for p in /proc/[0-9]*; do readlink \$p/exe; done 2>/dev/null | grep -q '^$inst/cv_flt_hold'"
fi
check "removal disables the daemon" test ! -e "$R/etc/systemd/system/multi-user.target.wants/cv_fltdvr.service"

mkdir -p "$R/run/cv_fltdvr" "$R/home/ann/.config/Velmora"
echo "REGEDIT4" >"$R/home/ann/.config/Velmora/Corvane.reg"
check "package purges" dpkg_r -P corvane
check "purge names the settings it leaves" grep -q "are left: /home/ann/.config/Velmora/Corvane.reg" "$work/dpkg.out"
check "purge removes the daemon's runtime folder" test ! -e "$R/run/cv_fltdvr"
check "purge removes the data" test ! -e "$data"
check "purge removes the group" sh -c "! grep -q '^corvane:' '$R/etc/group'"
check "purge removes the autostart entry" test ! -e "$R/etc/xdg/autostart/Corvane.desktop"

[ "$fails" -eq 0 ] || { echo "$fails checks failed"; exit 1; }
