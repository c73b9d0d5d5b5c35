#!/usr/bin/env python3
"""Types a command line into an interactive fish in a pseudo-terminal, presses Tab, and prints the
line as it then stands; then presses Enter, so the line runs as typed, and waits for it.
Usage: fish_complete.py COMPLETION_DIR 'qvn -P "Liv'"""
import os
import pty
import select
import sys
import tempfile
import time

directory, typed = sys.argv[1], sys.argv[2]
line_file = tempfile.mktemp(); ran_file = tempfile.mktemp()


def pump(fd, seconds, until=None):
    """Reads what fish writes for `seconds`, or until the file `until` exists."""
    end = time.time() + seconds
    while time.time() < end:
        if until and os.path.exists(until): return True
        r,_,_ = select.select([fd],[],[],0.05)
        if r:
            try: os.read(fd, 65536)
            except OSError: return False
    return False


pid, fd = pty.fork()
if pid == 0:
    os.environ["TERM"] = "dumb"
    os.execvp("fish", ["fish", "--no-config", "-i"])
pump(fd, 2)
# Ctrl-X writes the line being edited to a file; the next prompt marks that the line has run.
setup = (f"source '{directory}/qvn.fish'; bind \\cx 'commandline > {line_file}'; "
         f"function fish_prompt; test -e {line_file}; and touch {ran_file}; echo '> '; end\n")
os.write(fd, setup.encode()); pump(fd, 1)
os.write(fd, typed.encode() + b"\t"); pump(fd, 1)
os.write(fd, b"\x18")
if not pump(fd, 10, line_file): sys.exit("fish did not show the line")
time.sleep(0.2)
print(open(line_file).read().rstrip("\n"))
os.write(fd, b"\r")
if not pump(fd, 30, ran_file): sys.exit("fish did not run the line")
os.write(fd, b"exit\r"); pump(fd, 1)
