# fish completion for qvn: options, help topics, and the account's own names, read from the
# lines that `qvn --list` and `qvn --listpanels` print. Without a token or a network nothing is
# offered and nothing is printed; each listing may take QVN_COMPLETION_TIMEOUT seconds (3).

# Reads listing lines and prints the names of one kind that start with a prefix, each once, in
# one pass: a long listing must not cost the shell a loop per line. Kind, filter and prefix come
# in the environment, so awk takes them byte for byte. A line holding a NUL byte, and a name
# holding a tab (which fish would take for the start of a description), are dropped.
set -g __qvn_awk '
BEGIN {
    kind = ENVIRON["QVN_KIND"]; only = ENVIRON["QVN_ONLY"]; prefix = ENVIRON["QVN_PREFIX"]
    commands = kind == "triggers" || kind == "computers"
    lead = commands ? "^[0-9]+ qvn --computer \\"" : "^[0-9]+ qvn --panel \\""
    middle = commands ? "\\" --trigger \\"" : "\\" --button \\""
    nul = sprintf("%c", 0)
}
index($0, nul) { next }
match($0, lead) {
    rest = substr($0, RLENGTH + 1)
    tail = " --params \\"(your parameters)\\""
    if (length(rest) > length(tail) && substr(rest, length(rest) - length(tail) + 1) == tail)
        rest = substr(rest, 1, length(rest) - length(tail))
    if (substr(rest, length(rest)) != "\\"") next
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

# The value of the last --OPTION (or -SHORT) already on the command line, unquoted as the shell
# passes it (commandline -o unquotes each word).
function __qvn_option_value
    set -l words (commandline -opc)
    set -l value
    for i in (seq (count $words))
        switch $words[$i]
            case "--$argv[1]" "-$argv[2]"
                set -l next (math $i + 1)
                test $next -le (count $words); and set value $words[$next]
            case "--$argv[1]=*" "-$argv[2]=*"
                set value (string replace -r '^[^=]*=' '' -- $words[$i])
        end
    end
    printf '%s\n' $value
end

# Prints the names of one kind (triggers, computers, panels, buttons); for buttons only those of
# the panel on the command line, for triggers only those of its computer when one is given. The
# whole lookup is bounded by QVN_COMPLETION_TIMEOUT.
function __qvn_names
    set -l kind $argv[1]
    set -l listing --list
    contains -- $kind panels buttons; and set listing --listpanels
    set -l only
    test $kind = buttons; and set only (__qvn_option_value panel P)
    test $kind = triggers; and set only (__qvn_option_value computer c)
    # A token with quotes or escapes is left to fish to match; a plain one is matched by awk.
    set -l prefix (commandline -ct)
    string match -qr '["\'\\\\]' -- $prefix; and set prefix ''
    set -l limit 3
    set -q QVN_COMPLETION_TIMEOUT; and set limit $QVN_COMPLETION_TIMEOUT
    timeout $limit qvn $listing </dev/null 2>/dev/null |
        env QVN_KIND=$kind QVN_ONLY="$only" QVN_PREFIX="$prefix" LC_ALL=C timeout $limit awk $__qvn_awk |
        string match -rv -- '\t'
end

complete -c qvn -f
complete -c qvn -n __fish_use_subcommand -a 'help h' -d 'Shows a list of commands or help for one command'
complete -c qvn -n '__fish_seen_subcommand_from help h' -a 'help h'
complete -c qvn -s t -l trigger -x -a '(__qvn_names triggers)' -d 'Trigger name of the command you want to run'
complete -c qvn -s c -l computer -x -a '(__qvn_names computers)' -d 'Name of the computer (leave blank for your default computer)'
complete -c qvn -s p -l params -x -d 'Any parameters you want to add to the remote command'
complete -c qvn -s P -l panel -x -a '(__qvn_names panels)' -d 'Name of the panel you want to use'
complete -c qvn -s b -l button -x -a '(__qvn_names buttons)' -d 'Name of the panel button to "press"'
complete -c qvn -s l -l list -d 'List your commands'
complete -c qvn -s L -l listpanels -d 'List your panels'
complete -c qvn -l pair -d 'Login using a pair code'
complete -c qvn -s h -l help -d 'show help'
complete -c qvn -s v -l version -d 'print the version'
