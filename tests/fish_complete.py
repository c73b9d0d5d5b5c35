#!/usr/bin/env python3
"""Types command lines into one interactive fish in a pseudo-terminal. For each, presses Tab and
prints the line as it then stands, then presses Enter, so the line runs as typed, and waits for
it to end before the next.
Usage: fish_complete.py COMPLETION_DIR TYPED..."""
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
from shell_session import Session  # noqa: E402

directory, lines = sys.argv[1], sys.argv[2:]
fish = Session("fish", ["fish", "--no-config", "-i"], {"TERM": "dumb"})
# Ctrl-X prints the line being edited between markers; after each command line has run, a
# marker says so. Each marker is built so that no echo of a typed line holds it.
fish.write(f"source '{directory}/qvn.fish'; "
           "bind \\cx 'printf \"\\n@@%s:%s:%s@@\\n\" line (commandline) line'; "
           "function __ran --on-event fish_postexec; printf '@@%s@@' ran; end; "
           "printf '@@%s@@' ready\r")
fish.until("@@ready@@")
fish.complete_each(lines, "\r", "@@ran@@")
fish.end("\r")
