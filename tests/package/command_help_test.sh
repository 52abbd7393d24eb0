#!/usr/bin/env bash
# command_help_test.sh DIST VERSION: every executable answers --help (usage on
# standard output, exit 0) and --version ("NAME (Corvane) VERSION").
set -uo pipefail
dist="$1"
version="$2"
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }
for exe in cv_run cvctl cv_fltdvr cv_flt_hold cv_capture Cv_msgr corvane; do
    [ -x "$dist/$exe" ] || { [ "$exe" = corvane ] && continue; fail "$exe is missing"; continue; }
    for opt in --help -h; do
        out="$(QT_QPA_PLATFORM=offscreen timeout 20 "$dist/$exe" $opt 2>/dev/null)"
        rc=$?
        [ $rc -eq 0 ] || fail "$exe $opt exits $rc"
        [[ "$out" == "usage: $exe"* ]] || fail "$exe $opt prints: ${out:0:80}"
        [[ "$out" == *"xit status"* ]] || [[ "$out" == *"xit code"* ]] || fail "$exe $opt names no exit status"
    done
    for opt in --version -V; do
        out="$(QT_QPA_PLATFORM=offscreen timeout 20 "$dist/$exe" $opt 2>/dev/null)"
        [ "$out" = "$exe (Corvane) $version" ] || fail "$exe $opt prints: $out"
    done
done
out="$("$dist/cvctl" session --help)" || fail "cvctl session --help fails"
[[ "$out" == "usage: cvctl session"* ]] || fail "cvctl session --help prints: $out"
[ "$fails" -eq 0 ] && echo "ok"
[ "$fails" -eq 0 ]
