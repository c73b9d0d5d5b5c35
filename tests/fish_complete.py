#!/usr/bin/env python3
"""Types command lines into one interactive fish in a pseudo-terminal. For each, presses Tab and
prints the line as it then stands, then presses Enter, so the line runs as typed, and waits for
it to end before the next.
Usage: fish_complete.py COMPLETION_DIR TYPED..."""
import os
import pty
import select
import sys
import time

# Every wait is for something fish shows; this bound is only a safety net.
BOUND = 60


class Terminal:
    def __init__(self, fd):
        self.fd = fd
        self.buffer = b""

    def until(self, needle):
        """What fish writes up to `needle`, which is consumed; later reads start after it."""
        needle = needle.encode()
        end = time.monotonic() + BOUND
        while needle not in self.buffer:
            left = end - time.monotonic()
            if left <= 0:
                sys.exit(f"fish did not show {needle!r}; it showed {self.buffer[-400:]!r}")
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    sys.exit(f"fish ended before it showed {needle!r}")
                self.buffer += chunk
        before, _, self.buffer = self.buffer.partition(needle)
        return before.decode(errors="replace")


directory, lines = sys.argv[1], sys.argv[2:]
pid, fd = pty.fork()
if pid == 0:
    os.environ["TERM"] = "dumb"
    os.execvp("fish", ["fish", "--no-config", "-i"])

terminal = Terminal(fd)
# Ctrl-X prints the line being edited between markers; after each command line has run, a
# marker says so. Each marker is built so that no echo of a typed line holds it.
os.write(fd, (f"source '{directory}/qvn.fish'; "
              "bind \\cx 'printf \"\\n@@%s:%s:%s@@\\n\" line (commandline) line'; "
              "function __ran --on-event fish_postexec; printf '@@%s@@' ran; end; "
              "printf '@@%s@@' ready\r").encode())
terminal.until("@@ready@@")
for typed in lines:
    # fish takes the keys in order: Ctrl-X is read once the completion has finished.
    os.write(fd, typed.encode() + b"\t\x18")
    terminal.until("@@line:")
    print(terminal.until(":line@@"), flush=True)
    os.write(fd, b"\r")
    terminal.until("@@ran@@")
os.write(fd, b"exit\r")
os.waitpid(pid, 0)
