"""End-to-end tests of the kestrova command, one module for each area, with
what they share in helpers.py.

Each test runs the real binary in a fresh temporary project directory and
compares its console output, its exit status and the bytes of the files it
leaves behind exactly.

With --windows they expect what kestrova.exe does: "\r\n" line ends in its
files and on the console, and paths joined with a backslash. With --emulator
the binary runs under Wine, and with --launcher through a program that reports
its full exit status, of which Wine hands on only the low eight bits.
"""
