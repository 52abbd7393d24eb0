# bash completion for cvctl: the commands its help lists, then each command's
# arguments.
_cvctl() {
    local cur prev words cword
    _init_completion || return
    local cvctl="${words[0]}"
    if [ "$cword" -eq 1 ]; then
        local commands
        commands="$("$cvctl" help 2>/dev/null | awk '/^  [a-z]/ { print $1 }')"
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi
    local command="${words[1]}"
    case "$command" in
        status | programs | connections | listening | counters)
            COMPREPLY=($(compgen -W "--json --help" -- "$cur"))
            ;;
        logs)
            if [ "$cword" -eq 2 ]; then
                COMPREPLY=($(compgen -W "traffic security event" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "--json" -- "$cur"))
            fi
            ;;
        session)
            COMPREPLY=($(compgen -W "--unattended --help" -- "$cur"))
            ;;
        check | install-rules)
            if [[ "$cur" == -* ]]; then
                COMPREPLY=($(compgen -W "--json --help" -- "$cur"))
            else
                _filedir dat
            fi
            ;;
        allow | block | ask | forget)
            if [ "$cword" -eq 2 ]; then
                local listed
                listed="$("$cvctl" programs 2>/dev/null | awk 'NR > 1 { print $1 }')"
                COMPREPLY=($(compgen -W "$listed" -- "$cur"))
                [[ "$cur" == /* ]] && _filedir
            fi
            ;;
        parse)
            COMPREPLY=($(compgen -W "--json --help" -- "$cur"))
            ;;
    esac
}
complete -F _cvctl cvctl
