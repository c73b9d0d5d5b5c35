#!/usr/bin/env python3
"""Types command lines into one interactive bash in a pseudo-terminal. For each, presses Tab and
prints the line as it then stands, then presses Enter, so the line runs as typed, and waits for
it to end before the next.
Usage: bash_complete.py COMPLETION_DIR [--earlier LINE] TYPED...
LINE, when given, is run first, so the history holds it."""
import os
import pty
import select
import sys
import time

# Every wait is for something bash shows; this bound is only a safety net.
BOUND = 60


class Terminal:
    def __init__(self, fd):
        self.fd = fd
        self.buffer = b""

    def until(self, needle):
        """What bash writes up to `needle`, which is consumed; later reads start after it."""
        needle = needle.encode()
        end = time.monotonic() + BOUND
        while needle not in self.buffer:
            left = end - time.monotonic()
            if left <= 0:
                sys.exit(f"bash did not show {needle!r}; it showed {self.buffer[-400:]!r}")
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    sys.exit(f"bash ended before it showed {needle!r}")
                self.buffer += chunk
        before, _, self.buffer = self.buffer.partition(needle)
        return before.decode(errors="replace")


directory, rest = sys.argv[1], sys.argv[2:]
earlier = None
if rest[:1] == ["--earlier"]:
    earlier, rest = rest[1], rest[2:]

pid, fd = pty.fork()
if pid == 0:
    os.environ["PS1"] = "$ "
    os.environ["TERM"] = "dumb"
    # Before each prompt that follows a command; the marker is built so that no echo of a typed
    # line holds it.
    os.environ["PROMPT_COMMAND"] = "printf '@@%s@@' ready"
    os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])

terminal = Terminal(fd)
terminal.until("@@ready@@")
# Ctrl-X prints the line being edited between markers, as readline holds it.
os.write(fd, (f"source '{directory}/qvn.bash'; "
              "bind -x '\"\\C-x\": printf \"\\n@@%s:%s:%s@@\\n\" line \"$READLINE_LINE\" line'\n")
         .encode())
terminal.until("@@ready@@")
if earlier is not None:
    os.write(fd, earlier.encode() + b"\n")
    terminal.until("@@ready@@")
for typed in rest:
    # Readline takes the keys in order: Ctrl-X is read once the completion has finished.
    os.write(fd, typed.encode() + b"\t\x18")
    terminal.until("@@line:")
    print(terminal.until(":line@@"), flush=True)
    os.write(fd, b"\n")
    terminal.until("@@ready@@")
os.write(fd, b"exit\n")
os.waitpid(pid, 0)
