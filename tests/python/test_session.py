"""A physicist's session at a terminal: Python's interactive interpreter on a
pseudo-terminal, typed to line by line.  It computes, is interrupted by a
Ctrl-C typed at the terminal (the terminal turns it into SIGINT, as a
notebook's "interrupt kernel" sends one), goes on, saves a result and reads
it back."""
import fcntl
import os
import pty
import select
import subprocess
import sys
import termios
import time

import pytest

PROMPT = b">>> "


class Terminal:
    def __init__(self):
        self.master, slave = pty.openpty()

        def own_terminal():
            # A session of its own whose controlling terminal is the pty, so
            # that a typed Ctrl-C reaches it as SIGINT.
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", TERM="dumb", PYTHON_BASIC_REPL="1")
        self.child = subprocess.Popen([sys.executable, "-q", "-i"], stdin=slave, stdout=slave, stderr=slave,
                                      preexec_fn=own_terminal, env=env, close_fds=True)
        os.close(slave)
        self.seen = b""

    def read_until(self, text, timeout):
        end = time.monotonic() + timeout
        while text not in self.seen:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no {text!r} within {timeout} s; the terminal shows:\n"
                                     + self.seen.decode(errors="replace"))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError("the interpreter ended; it showed:\n" + self.seen.decode(errors="replace"))
                self.seen += chunk
        before, _, self.seen = self.seen.partition(text)
        return before

    def type(self, line, timeout=60):
        """Types a line and returns what it printed before the next prompt."""
        os.write(self.master, line.encode() + b"\n")
        return self.read_until(PROMPT, timeout).decode(errors="replace")

    def close(self):
        os.write(self.master, b"exit()\n")
        try:
            self.child.wait(timeout=30)
        finally:
            if self.child.poll() is None:
                self.child.kill()
            os.close(self.master)


@pytest.fixture
def terminal():
    t = Terminal()
    t.read_until(PROMPT, 30)
    yield t
    t.close()


def test_a_terminal_session_computes_is_interrupted_goes_on_saves_and_reloads(terminal, tmp_path):
    terminal.type("import bubble, numpy as np")
    terminal.type("small = bubble.chi0(lattice=16, q='all', frequencies=3)")

    # A run of several seconds with its progress bar; Ctrl-C once the bar
    # shows.
    os.write(terminal.master, b"big = bubble.chi0(lattice=1024, q='all', routes='dlr', temperature=0.001, "
                              b"progress=True)\n")
    terminal.read_until(b"dlr route [", 60)
    typed = time.monotonic()
    os.write(terminal.master, b"\x03")
    shown = terminal.read_until(PROMPT, 30).decode(errors="replace")
    latency = time.monotonic() - typed
    assert "KeyboardInterrupt" in shown, shown
    assert latency < 0.5, latency
    assert "True" in terminal.type("print('big' not in dir())")

    # The session goes on as before: the same values, bit for bit.
    terminal.type("again = bubble.chi0(lattice=16, q='all', frequencies=3)")
    assert "True" in terminal.type("print(np.array_equal(again.values['dlr'], small.values['dlr']))")

    path = tmp_path / "run.h5"
    terminal.type(f"small.save({str(path)!r})")
    shown = terminal.type(f"back = bubble.load({str(path)!r}); "
                          "print(all(np.array_equal(back.values[r], small.values[r]) for r in small.values), "
                          "back.parameters == small.parameters, back.notes == small.notes)")
    assert "True True True" in shown, shown
