# Bash completion for nimbo-hdr.
#
# The options are read from the program's own --help each time, so an option that the help lists
# completes without a change here. An option line of the help is indented and starts with a dash;
# its names end at the first two spaces, and a name may carry an upper-case argument name
# ("-j, --jobs N", "--fields=LIST").

# Prints one line per option name: the name, then its argument name when it takes one. The
# names of one line share the argument, as in "-j, --jobs N".
_nimbo_hdr_options()
{
    local line rest argument name name_pattern='^(-[-[:alnum:]]+)([= ]([[:upper:]][[:upper:]_]*))?(, *)?(.*)$'
    local -a names
    while IFS= read -r line; do
        [[ $line =~ ^\ {1,10}(-.*)$ ]] || continue
        rest=${BASH_REMATCH[1]%%  *}
        names=()
        argument=
        while [[ -n $rest && $rest =~ $name_pattern ]]; do
            names+=("${BASH_REMATCH[1]}")
            argument=${argument:-${BASH_REMATCH[3]}}
            rest=${BASH_REMATCH[5]}
        done
        for name in "${names[@]}"; do
            printf '%s %s\n' "$name" "$argument"
        done
    done < <("$1" --help 2>/dev/null)
}

# Completes the last item of a comma-separated list of field names: the columns of the first
# line of --table after those that every table starts with, whatever names its fields go by.
# That line is written before any file is read, so a run on no file gives it; the lines under
# Analyze names and under NIfTI names share exactly those first columns.
_nimbo_hdr_fields()
{
    local command=$1 current=$2 line nifti_line
    IFS= read -r line < <("$command" --table --files0-from /dev/null 2>/dev/null)
    IFS= read -r nifti_line < <("$command" --table --nifti --files0-from /dev/null 2>/dev/null)
    local -a names nifti_names
    IFS=$'\t' read -r -a names <<<"$line"
    IFS=$'\t' read -r -a nifti_names <<<"$nifti_line"
    local shared=0
    while ((shared < ${#names[@]})) && [[ ${names[shared]} == "${nifti_names[shared]-}" ]]; do
        shared=$((shared + 1))
    done
    names=("${names[@]:shared}")
    local done_items=${current%"${current##*,}"}
    # Field names hold brackets, so no word may go through pathname expansion.
    mapfile -t COMPREPLY < <(compgen -P "$done_items" -W "${names[*]}" -- "${current##*,}")
    compopt -o nospace
}

_nimbo_hdr()
{
    local cur prev words cword split
    _init_completion -s || return

    local i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            _filedir
            return
        fi
    done

    local -A argument_of=()
    local name argument
    while read -r name argument; do
        argument_of[$name]=$argument
    done < <(_nimbo_hdr_options "$1")

    local wanted=
    [[ $prev == -* ]] && wanted=${argument_of[$prev]-}
    if [[ -n $wanted ]]; then
        if [[ $prev == --fields ]]; then
            _nimbo_hdr_fields "$1" "$cur"
        else
            case $wanted in
                FILE* | PATH*) _filedir ;;
                DIR*) _filedir -d ;;
            esac
            # Any other argument (a number, a word) has no list to offer.
        fi
        return
    fi
    $split && return

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${!argument_of[*]}" -- "$cur")
        return
    fi
    _filedir
} && complete -F _nimbo_hdr nimbo-hdr
