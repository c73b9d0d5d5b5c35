# fish completion for qvn: options, help topics, and the account's own names, read from the
# lines that `qvn --list` and `qvn --listpanels` print. Without a token or a network nothing is
# offered and nothing is printed; each listing may take QVN_COMPLETION_TIMEOUT seconds (3).

# Prints the names of one kind (triggers, computers, panels, buttons); for buttons, only those of
# the panel already on the command line.
function __qvn_names
    set -l kind $argv[1]
    set -l listing --list
    contains -- $kind panels buttons; and set listing --listpanels
    set -l panel
    if test $kind = buttons
        set -l words (commandline -opc)
        for i in (seq (count $words))
            switch $words[$i]
                case --panel -P
                    set -l next (math $i + 1)
                    test $next -le (count $words); and set panel $words[$next]
                case '--panel=*' '-P=*'
                    set panel (string replace -r '^[^=]*=' '' -- $words[$i])
            end
        end
    end
    set -l timeout 3
    set -q QVN_COMPLETION_TIMEOUT; and set timeout $QVN_COMPLETION_TIMEOUT
    set -l lines (timeout $timeout qvn $listing </dev/null 2>/dev/null); or return 0
    for line in $lines
        set line (string replace -- ' --params "(your parameters)"' '' $line)
        if test $listing = --list
            set -l parts (string match -r -- '^[0-9]+ qvn --computer "(.*)" --trigger "(.*)"$' $line)
            or continue
            test $kind = computers; and echo $parts[2]; or echo $parts[3]
        else
            set -l parts (string match -r -- '^[0-9]+ qvn --panel "(.*)" --button "(.*)"$' $line)
            or continue
            if test $kind = panels
                echo $parts[2]
            else if test "$parts[2]" = "$panel"
                echo $parts[3]
            end
        end
    end | sort -u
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
