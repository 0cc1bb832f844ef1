#!/usr/bin/env python3
"""Runs a command with a terminal for its standard input, output and error,
and exits with its status.

A Windows program under Wine has a console only when Wine runs it in a
terminal; given pipes or files, it has none. Wine draws the console on the
terminal with escape sequences, which are taken out of the output relayed here.

    tests/wine/in_terminal.py tests/wine/run build-win/tests/console_output_test.exe
"""

import os
import pty
import re
import select
import subprocess
import sys

# Control sequences; Wine's console draws blanks by moving the cursor right.
CURSOR_RIGHT = re.compile(rb"\x1b\[([0-9]*)C")
ESCAPE_SEQUENCE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def plain(output):
    """The text that the terminal shows, without control sequences."""
    output = CURSOR_RIGHT.sub(lambda blanks: b" " * int(blanks.group(1) or 1), output)
    return ESCAPE_SEQUENCE.sub(b"", output).replace(b"\r", b"")


def run_in_terminal(command):
    """Runs command in a new terminal: (exit status, everything it wrote)."""
    terminal, command_side = pty.openpty()
    process = subprocess.Popen(command, stdin=command_side, stdout=command_side,
                               stderr=command_side)
    os.close(command_side)
    output = bytearray()
    while True:
        readable, _, _ = select.select([terminal], [], [], 0.1)
        if not readable:
            # A program of Wine's may keep the terminal open after the command ended.
            if process.poll() is not None:
                break
            continue
        try:
            chunk = os.read(terminal, 4096)
        except OSError:  # EIO: every program has closed its side of the terminal
            break
        if not chunk:
            break
        output += chunk
    os.close(terminal)
    return process.wait(), bytes(output)


def main():
    status, output = run_in_terminal(sys.argv[1:])
    sys.stdout.buffer.write(plain(output))
    return status


if __name__ == "__main__":
    sys.exit(main())
