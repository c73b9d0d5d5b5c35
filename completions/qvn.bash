# bash completion for qvn: options, help topics, and the account's own names, read from the
# lines that `qvn --list` and `qvn --listpanels` print. Without a token or a network nothing is
# offered and nothing is printed; each listing may take QVN_COMPLETION_TIMEOUT seconds (3).

# Reads listing lines and prints the names of one kind that start with a prefix, each once,
# in one pass: a long listing must not cost the shell a loop per line. The kind, the panel (for
# buttons) or computer (for triggers) to keep, and the prefix come in the environment, so awk
# takes them byte for byte. A line holding a NUL byte is dropped: the shell cannot carry it.
_qvn_awk='
BEGIN {
    kind = ENVIRON["QVN_KIND"]; only = ENVIRON["QVN_ONLY"]; prefix = ENVIRON["QVN_PREFIX"]
    commands = kind == "triggers" || kind == "computers"
    lead = commands ? "^[0-9]+ qvn --computer \"" : "^[0-9]+ qvn --panel \""
    middle = commands ? "\" --trigger \"" : "\" --button \""
    nul = sprintf("%c", 0)
}
index($0, nul) { next }
match($0, lead) {
    rest = substr($0, RLENGTH + 1)
    tail = " --params \"(your parameters)\""
    if (length(rest) > length(tail) && substr(rest, length(rest) - length(tail) + 1) == tail)
        rest = substr(rest, 1, length(rest) - length(tail))
    if (substr(rest, length(rest)) != "\"") next
    rest = substr(rest, 1, length(rest) - 1)
    # The first name runs to the last separator, as a greedy match would have it.
    at = 0
    for (i = index(rest, middle); i > 0; i = index(substr(rest, at + 1), middle)) {
        at += i
        if (at >= length(rest)) break
    }
    if (at == 0) next
    first = substr(rest, 1, at - 1); second = substr(rest, at + length(middle))
    name = (kind == "computers" || kind == "panels") ? first : second
    if (only != "" && (kind == "buttons" || kind == "triggers") && first != only) next
    if (name == "" || substr(name, 1, length(prefix)) != prefix || seen[name]++) next
    print name
}'

# Prints the names of one kind (triggers, computers, panels, buttons) that start with $3, one per
# line and sorted; for buttons only those of the panel $2, for triggers only those of the
# computer $2 when it is given. The whole lookup is bounded by QVN_COMPLETION_TIMEOUT.
_qvn_names() {
    local kind=$1 only=$2 prefix=$3 listing=--list limit=${QVN_COMPLETION_TIMEOUT:-3}
    [[ $kind == panels || $kind == buttons ]] && listing=--listpanels
    timeout "$limit" qvn "$listing" </dev/null 2>/dev/null |
        QVN_KIND=$kind QVN_ONLY=$only QVN_PREFIX=$prefix LC_ALL=C timeout "$limit" awk "$_qvn_awk" |
        LC_ALL=C sort

}

# The names as bash must insert them, each byte that is special to the shell escaped, in one
# pass of sed rather than a loop of printf %q.
_qvn_escape() {
    LC_ALL=C sed -e 's/[^A-Za-z0-9,._+:@%\/=\x80-\xff-]/\\&/g'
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

    # Triggers follow the computer already on the line.
    local only=$panel
    if [[ $kind == triggers ]]; then
        only=
        for ((i = 1; i < ${#COMP_WORDS[@]}; i++)); do
            case ${COMP_WORDS[i]} in
                --computer | -c) ((i + 1 != COMP_CWORD)) && only=$(_qvn_unquote "${COMP_WORDS[i + 1]}") ;;
                --computer=* | -c=*) only=$(_qvn_unquote "${COMP_WORDS[i]#*=}") ;;
            esac
        done
    fi
    # One name a line, read whole (mapfile would read a pipe a byte at a time), never globbed.
    local IFS=$'\n' -
    set -f
    COMPREPLY=($(_qvn_names "$kind" "$only" "$(_qvn_unquote "$cur")" | _qvn_escape))
    return 0
}

complete -F _qvn qvn
