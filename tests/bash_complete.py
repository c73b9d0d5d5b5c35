#!/usr/bin/env python3
"""Types a command line into an interactive bash in a pseudo-terminal, presses Tab, and prints
the line as it then stands; then presses Enter, so the line runs as typed, and waits for it.
Usage: bash_complete.py COMPLETION_DIR 'qvn -P "Liv' [LINE]
LINE, when given, is run first, so the history holds it."""
import os
import pty
import select
import sys
import time

directory, typed = sys.argv[1], sys.argv[2]
earlier = sys.argv[3] if len(sys.argv) > 3 else None
marker = "@@line@@"


def read_until(fd, needle, seconds):
    seen = b""
    end = time.time() + seconds
    while needle.encode() not in seen and time.time() < end:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                seen += os.read(fd, 65536)
            except OSError:
                break
    return seen.decode(errors="replace")


pid, fd = pty.fork()
if pid == 0:
    os.environ["PS1"] = "@@prompt@@ "
    os.environ["TERM"] = "dumb"
    os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])

read_until(fd, "@@prompt@@", 10)
# Ctrl-X prints the line being edited between markers, as readline holds it.
setup = (f"source '{directory}/qvn.bash'; "
         f"bind -x '\"\\C-x\": printf \"\\n{marker}%s{marker}\\n\" \"$READLINE_LINE\"'\n")
os.write(fd, setup.encode())
read_until(fd, "@@prompt@@", 10)
if earlier is not None:
    os.write(fd, earlier.encode() + b"\n")
    read_until(fd, "@@prompt@@", 10)
os.write(fd, typed.encode() + b"\t")
time.sleep(0.5)
os.write(fd, b"\x18")
shown = read_until(fd, marker + "\r", 10)
start = shown.rfind(marker, 0, shown.rfind(marker))
line = shown[start + len(marker):shown.rfind(marker)] if start >= 0 else None
if line is None:
    sys.exit("bash did not show the line")
print(line)
os.write(fd, b"\n")
read_until(fd, "@@prompt@@", 30)
os.write(fd, b"exit\n")
os.waitpid(pid, 0)
