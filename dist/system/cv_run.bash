# bash completion for cv_run PROGRAM [ARG...]: a command, then that
# command's own completion.
_cv_run() {
    local cur prev words cword
    _init_completion || return
    if [ "$cword" -eq 1 ]; then
        COMPREPLY=($(compgen -c -W "--help --version" -- "$cur"))
        return
    fi
    _command_offset 1
}
complete -F _cv_run cv_run
