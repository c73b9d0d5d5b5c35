#!/usr/bin/env python3
"""Types command lines into one interactive bash in a pseudo-terminal. For each, presses Tab and
prints the line as it then stands, then presses Enter, so the line runs as typed, and waits for
it to end before the next.
Usage: bash_complete.py COMPLETION_DIR [--earlier LINE] TYPED...
LINE, when given, is run first, so the history holds it."""
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
from shell_session import Session  # noqa: E402

directory, rest = sys.argv[1], sys.argv[2:]
earlier = None
if rest[:1] == ["--earlier"]:
    earlier, rest = rest[1], rest[2:]

# Before each prompt that follows a command, a marker built so that no echo of a typed line
# holds it.
bash = Session("bash", ["bash", "--norc", "--noprofile", "-i"],
               {"PS1": "$ ", "TERM": "dumb", "PROMPT_COMMAND": "printf '@@%s@@' ready"})
bash.until("@@ready@@")
# Ctrl-X prints the line being edited between markers, as readline holds it.
bash.write(f"source '{directory}/qvn.bash'; "
           "bind -x '\"\\C-x\": printf \"\\n@@%s:%s:%s@@\\n\" line \"$READLINE_LINE\" line'\n")
bash.until("@@ready@@")
if earlier is not None:
    bash.write(earlier + "\n")
    bash.until("@@ready@@")
bash.complete_each(rest, "\n", "@@ready@@")
bash.end("\n")
