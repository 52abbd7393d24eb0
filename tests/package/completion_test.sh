#!/usr/bin/env bash
# completion_test.sh SOURCE_DIR DIST: the bash completions of cvctl and cv_run,
# loaded into bash with bash-completion, complete the commands cvctl lists,
# a command's words, and a program after cv_run. Exit 77: skipped.
set -uo pipefail
src="$1"
dist="$2"
lib=/usr/share/bash-completion/bash_completion
[ -r "$lib" ] || { echo "SKIP: bash-completion is missing"; exit 77; }
fails=0
complete_line() {  # complete_line FUNCTION WORD...: the completions of the last word
    bash -c '
        . "$1"; . "$2"; . "$3"; fn="$4"; shift 4
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        "$fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$lib" "$src/dist/system/cvctl.bash" \
        "$src/dist/system/cv_run.bash" "$@"
}
expect() {  # expect DESCRIPTION WANTED GOT
    if [ "$2" = "$3" ]; then echo "ok   $1"; else echo "FAIL $1: got [$3], want [$2]"; fails=$((fails + 1)); fi
}
expect "cvctl commands" "$(printf '%s\n' check connections counters | sort)" \
    "$(complete_line _cvctl "$dist/cvctl" c)"
expect "every listed command" "$("$dist/cvctl" help | awk '/^  [a-z]/ { print $1 }' | sort)" \
    "$(complete_line _cvctl "$dist/cvctl" "" | grep -v '^--')"
expect "log kinds" "security" "$(complete_line _cvctl "$dist/cvctl" logs s)"
expect "--json" "--json" "$(complete_line _cvctl "$dist/cvctl" status --j)"
expect "--unattended" "--unattended" "$(complete_line _cvctl "$dist/cvctl" session --u)"
probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
install -m 755 /dev/null "$probe/cv_probe_program"
expect "cv_run completes a command" "cv_probe_program" \
    "$(PATH="$probe:$PATH" complete_line _cv_run cv_run cv_probe_prog)"
[ "$fails" -eq 0 ]
