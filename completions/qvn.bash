# bash completion for qvn: options, help topics, and the account's own names, read from the
# lines that `qvn --list` and `qvn --listpanels` print. Without a token or a network nothing is
# offered and nothing is printed; each listing may take QVN_COMPLETION_TIMEOUT seconds (3).

# Prints the names of one kind (triggers, computers, panels, buttons), one per line; for buttons,
# only those of the panel in $2.
_qvn_names() {
    local kind=$1 panel=$2 listing=--list line computer trigger
    [[ $kind == panels || $kind == buttons ]] && listing=--listpanels
    local text
    text=$(timeout "${QVN_COMPLETION_TIMEOUT:-3}" qvn "$listing" \
        </dev/null 2>/dev/null) || return 0
    local command='^[0-9]+ qvn --computer "(.*)" --trigger "(.*)"$'
    local button='^[0-9]+ qvn --panel "(.*)" --button "(.*)"$'
    while IFS= read -r line; do
        line=${line% --params \"(your parameters)\"}
        if [[ $listing == --list && $line =~ $command ]]; then
            computer=${BASH_REMATCH[1]} trigger=${BASH_REMATCH[2]}
            [[ $kind == computers ]] && printf '%s\n' "$computer" || printf '%s\n' "$trigger"
        elif [[ $listing == --listpanels && $line =~ $button ]]; then
            if [[ $kind == panels ]]; then
                printf '%s\n' "${BASH_REMATCH[1]}"
            elif [[ ${BASH_REMATCH[1]} == "$panel" ]]; then
                printf '%s\n' "${BASH_REMATCH[2]}"
            fi
        fi
    done <<<"$text" | sort -u
}

# A word as the shell will pass it, for the common ways of quoting one: "a b", 'a b', a\ b.
_qvn_unquote() {
    local word=$1
    case $word in
        \"*) word=${word#\"} word=${word%\"} ;;
        \'*) word=${word#\'} word=${word%\'} ;;
        *) word=${word//\\/} ;;
    esac
    printf '%s' "$word"
}

_qvn() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # The panel already on the line, for its buttons.
    local panel= i
    for ((i = 1; i < ${#COMP_WORDS[@]}; i++)); do
        case ${COMP_WORDS[i]} in
            --panel | -P) ((i + 1 != COMP_CWORD)) && panel=$(_qvn_unquote "${COMP_WORDS[i + 1]}") ;;
            --panel=* | -P=*) panel=$(_qvn_unquote "${COMP_WORDS[i]#*=}") ;;
        esac
    done

    local kind=
    case $prev in
        --trigger | -t) kind=triggers ;;
        --computer | -c) kind=computers ;;
        --panel | -P) kind=panels ;;
        --button | -b) kind=buttons ;;
        --params | -p) return 0 ;;
        help | h) if ((COMP_CWORD == 2)); then
            mapfile -t COMPREPLY < <(compgen -W 'help h' -- "$cur")
            return 0
        fi ;;
    esac
    if [[ -z $kind ]]; then
        local words='--trigger -t --computer -c --params -p --panel -P --button -b --list -l
            --listpanels -L --pair --help -h --version -v'
        ((COMP_CWORD == 1)) && words+=' help h'
        mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
        return 0
    fi

    local typed name
    typed=$(_qvn_unquote "$cur")
    while IFS= read -r name; do
        [[ -n $name && $name == "$typed"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
    done < <(_qvn_names "$kind" "$panel")
    return 0
}

complete -F _qvn qvn
