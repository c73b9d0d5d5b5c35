"""One interactive shell in a pseudo-terminal, driven as a person types: what it shows is read up
to the markers it is told to print, never waited on for a guessed time. Used by bash_complete.py
and fish_complete.py."""
import os
import pty
import select
import sys
import time

# Every wait is for something the shell shows; this bound is only a safety net.
BOUND = 60


class Session:
    def __init__(self, name, argv, env):
        self.name = name
        self.buffer = b""
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ.update(env)
            os.execvp(argv[0], argv)

    def write(self, text):
        os.write(self.fd, text.encode())

    def until(self, needle):
        """What the shell writes up to `needle`, which is consumed; later reads start after it."""
        needle = needle.encode()
        end = time.monotonic() + BOUND
        while needle not in self.buffer:
            left = end - time.monotonic()
            if left <= 0:
                sys.exit(f"{self.name} did not show {needle!r}; it showed {self.buffer[-400:]!r}")
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    sys.exit(f"{self.name} ended before it showed {needle!r}")
                self.buffer += chunk
        before, _, self.buffer = self.buffer.partition(needle)
        return before.decode(errors="replace")

    def complete_each(self, lines, enter, ran):
        """For each line: types it, presses Tab and then Ctrl-X (which the shell was told to
        answer with the line between "@@line:" and ":line@@"), prints the line as it then stands,
        presses `enter` and waits for `ran`. The shell takes the keys in order, so Ctrl-X is read
        once the completion has finished."""
        for typed in lines:
            self.write(typed + "\t\x18")
            self.until("@@line:")
            print(self.until(":line@@"), flush=True)
            self.write(enter)
            self.until(ran)

    def end(self, enter):
        self.write("exit" + enter)
        os.waitpid(self.pid, 0)
