# Reads the names out of the lines of qvn --list and qvn --listpanels, for the shell completions
# (the build writes this program into each of them): one pass, keeping only the names of one
# kind that start with a prefix, each once. The kind (triggers, computers, panels, buttons), the
# panel (for buttons) or computer (for triggers) to keep, and the prefix come in the environment,
# so awk takes them byte for byte. A line holding a NUL byte is dropped: no shell word can carry
# one. With QVN_DESCRIBE set (fish), each name is followed by a tab and its description (the
# computer of a trigger; empty for the rest), and a name holding a tab is dropped, since fish
# would take the tab for the start of a description. Each shell holds this text in single
# quotes, so it has no apostrophe and no two backslashes in a row (the build checks).
BEGIN {
    kind = ENVIRON["QVN_KIND"]; only = ENVIRON["QVN_ONLY"]; prefix = ENVIRON["QVN_PREFIX"]
    commands = kind == "triggers" || kind == "computers"
    lead = commands ? "^[0-9]+ qvn --computer \"" : "^[0-9]+ qvn --panel \""
    middle = commands ? "\" --trigger \"" : "\" --button \""
    nul = sprintf("%c", 0)
    describe = ENVIRON["QVN_DESCRIBE"] != ""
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
    }
    if (at == 0) next
    first = substr(rest, 1, at - 1); second = substr(rest, at + length(middle))
    name = (kind == "computers" || kind == "panels") ? first : second
    if (only != "" && (kind == "buttons" || kind == "triggers") && first != only) next
    if (name == "" || substr(name, 1, length(prefix)) != prefix) next
    if (describe && index(name, "\t")) next
    if (seen[name]++) next
    if (describe) print name "\t" (kind == "triggers" && !index(first, "\t") ? first : "")
    else print name
}
