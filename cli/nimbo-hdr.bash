# Bash completion for nimbo-hdr.
#
# Everything is read from the program itself each time: the commands from the "Commands:" list of
# --help, a command's options from its own help (nimbo-hdr help COMMAND) and the options of every
# command from --help, so that a command or an option that the help lists completes without a
# change here. An option line of the help is indented and starts with a dash; its names end at
# the first two spaces, and a name may carry an upper-case argument name ("-j, --jobs N",
# "--fields=LIST", "--color[=WHEN]").

# The commands, one a line.
_nimbo_hdr_commands()
{
    "$1" --help 2>/dev/null | awk '/^Commands:$/ {inside = 1; next}
                                   inside && !/^  [a-z]/ {exit}
                                   inside {print $1}'
}

# Prints one line per option name: the name, then its argument name when it takes one, in
# brackets when the argument may be left out. The names of one line share the argument, as in
# "-j, --jobs N". With a COMMAND, that command's
# options and those of every command; without, every option of every command.
_nimbo_hdr_options()
{
    local program=$1 command=${2-} topic
    local -a topics=()
    if [[ -n $command ]]; then
        topics=("$command")
    else
        mapfile -t topics < <(_nimbo_hdr_commands "$program")
    fi
    {
        "$program" --help 2>/dev/null
        for topic in "${topics[@]}"; do
            [[ $topic == help ]] || "$program" help "$topic" 2>/dev/null
        done
    } | _nimbo_hdr_option_lines | sort -u
    # The options that stood for the commands before there were any, from each command's usage
    # ("or:  nimbo-hdr --set FIELD=VALUE [OPTION]... FILE..."), for a line without a command.
    [[ -n $command ]] && return
    for topic in "${topics[@]}"; do
        "$program" help "$topic" 2>/dev/null |
            sed -n 's/^  or:  nimbo-hdr \(--[a-z-]*\)\( \([A-Z][A-Z_=]*\)\)\{0,1\} .*/\1 \3/p'
    done
}

_nimbo_hdr_option_lines()
{
    local line rest argument name name_pattern='^(-[-[:alnum:]]+)(\[?[= ]([[:upper:]][[:upper:]_]*)\]?)?(, *)?(.*)$'
    local -a names
    while IFS= read -r line; do
        [[ $line =~ ^\ {1,10}(-.*)$ ]] || continue
        rest=${BASH_REMATCH[1]%%  *}
        names=()
        argument=
        while [[ -n $rest && $rest =~ $name_pattern ]]; do
            names+=("${BASH_REMATCH[1]}")
            # An optional argument ("--color[=WHEN]") is printed in its brackets.
            if [[ -z $argument && ${BASH_REMATCH[2]} == \[* ]]; then
                argument="[${BASH_REMATCH[3]}]"
            else
                argument=${argument:-${BASH_REMATCH[3]}}
            fi
            rest=${BASH_REMATCH[5]}
        done
        for name in "${names[@]}"; do
            printf '%s %s\n' "$name" "$argument"
        done
    done
}

# The field names of the view given (nifti or analyze): the columns of the first line of
# --table after those that every table starts with, whatever names its fields go by. That line
# is written before any file is read, so a run on no file gives it; the lines under Analyze
# names and under NIfTI names share exactly those first columns.
_nimbo_hdr_field_names()
{
    local command=$1 view=$2 line nifti_line
    IFS= read -r line < <("$command" --table --files0-from /dev/null 2>/dev/null)
    IFS= read -r nifti_line < <("$command" --table --nifti --files0-from /dev/null 2>/dev/null)
    local -a names nifti_names
    IFS=$'\t' read -r -a names <<<"$line"
    IFS=$'\t' read -r -a nifti_names <<<"$nifti_line"
    local shared=0
    while ((shared < ${#names[@]})) && [[ ${names[shared]} == "${nifti_names[shared]-}" ]]; do
        shared=$((shared + 1))
    done
    if [[ $view == nifti ]]; then
        printf '%s\n' "${nifti_names[@]:shared}"
    else
        printf '%s\n' "${names[@]:shared}"
    fi
}

# Completes the last item of a comma-separated list of field names of the view given.
_nimbo_hdr_fields()
{
    local command=$1 current=$2 view=${3:-analyze}
    local -a names
    mapfile -t names < <(_nimbo_hdr_field_names "$command" "$view")
    local done_items=${current%"${current##*,}"}
    # Field names hold brackets, so no word may go through pathname expansion.
    mapfile -t COMPREPLY < <(compgen -P "$done_items" -W "${names[*]}" -- "${current##*,}")
    compopt -o nospace
}

# An assignment of set: FIELD= of the view given, then nothing to offer for the value.
_nimbo_hdr_assignment()
{
    local command=$1 current=$2 view=$3
    [[ $current == *=* ]] && return
    local -a names
    mapfile -t names < <(_nimbo_hdr_field_names "$command" "$view")
    mapfile -t COMPREPLY < <(compgen -S = -W "${names[*]}" -- "$current")
    compopt -o nospace
}

# The values of an option that takes one of a few words, as its help names them.
_nimbo_hdr_choices()
{
    case $1 in
        --severity) echo "error warning note" ;;
        --color) echo "auto always never" ;;
    esac
}

_nimbo_hdr()
{
    local cur prev words cword split
    _init_completion -s || return

    local program=$1 i command= view=analyze ended=
    local -a commands
    mapfile -t commands < <(_nimbo_hdr_commands "$program")
    # The command is the first word, when it names one.
    if ((cword > 1)); then
        local first
        for first in "${commands[@]}"; do
            [[ ${words[1]} == "$first" ]] && command=$first
        done
    fi
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == --nifti ]] && view=nifti
        [[ ${words[i]} == -- ]] && ended=yes
    done
    if [[ -n $ended ]]; then
        _filedir
        return
    fi

    if ((cword == 1)) && [[ $cur != -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${commands[*]}" -- "$cur")
        _filedir
        return
    fi
    if [[ $command == help ]]; then
        ((cword == 2)) && mapfile -t COMPREPLY < <(compgen -W "${commands[*]} rules" -- "$cur")
        return
    fi

    local -A argument_of=()
    local name argument
    while read -r name argument; do
        argument_of[$name]=$argument
    done < <(_nimbo_hdr_options "$program" "$command")

    local wanted=
    [[ $prev == -* ]] && wanted=${argument_of[$prev]-}
    # An argument that may be left out is one only after '=' ("--color=always").
    [[ $wanted == \[* && $split != true ]] && wanted=
    if [[ -n $wanted ]]; then
        local choices
        choices=$(_nimbo_hdr_choices "$prev")
        if [[ -n $choices ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$choices" -- "$cur")
            return
        fi
        case $prev in
            --fields) _nimbo_hdr_fields "$program" "$cur" "$view" ;;
            --set) _nimbo_hdr_assignment "$program" "$cur" "$view" ;;
            *)
                case $wanted in
                    FILE* | PATH*) _filedir ;;
                    DIR*) _filedir -d ;;
                esac
                # Any other argument (a number, a word) has no list to offer.
                ;;
        esac
        return
    fi
    $split && return

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${!argument_of[*]}" -- "$cur")
        return
    fi
    # set's leading operands are its assignments: every word so far after set that holds '='.
    if [[ $command == set ]]; then
        local assignments_only=yes
        for ((i = 2; i < cword; i++)); do
            [[ ${words[i]} == -* || ${words[i]} == *=* ]] || assignments_only=
            [[ -n ${argument_of[${words[i]}]-} ]] && ((i++))
        done
        if [[ -n $assignments_only && $cur != */* && $cur != .* ]]; then
            _nimbo_hdr_assignment "$program" "$cur" "$view"
            ((${#COMPREPLY[@]} > 0)) && return
        fi
    fi
    _filedir
} && complete -F _nimbo_hdr nimbo-hdr
