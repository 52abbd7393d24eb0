#!/usr/bin/env bash
# man_pages_test.sh SOURCE_DIR: every command and file has its page, and
# every page formats without a warning. Exit 77: skipped.
set -uo pipefail
pages="$1/dist/man"
command -v man >/dev/null || { echo "SKIP: man is missing"; exit 77; }
fails=0
for page in cv_run.1 cvctl.1 corvane.1 filters.dat.5 cv_fltdvr.8; do
    if [ ! -s "$pages/$page" ]; then
        echo "FAIL $page is missing"
        fails=$((fails + 1))
        continue
    fi
    warnings="$(MANWIDTH=80 man --warnings -E UTF-8 -l "$pages/$page" 2>&1 >/dev/null)"
    if [ -n "$warnings" ]; then
        echo "FAIL $page: $warnings"
        fails=$((fails + 1))
    else
        echo "ok   $page"
    fi
done
[ "$fails" -eq 0 ]
