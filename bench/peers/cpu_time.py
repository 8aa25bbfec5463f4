#!/usr/bin/env python3
"""Runs a command with its output into LOG and prints the processor time of
the finished process (user + system seconds) and its exit code.

    cpu_time.py LOG COMMAND [ARGS...]
"""
import os
import sys


def main(argv):
    if len(argv) < 3:
        sys.exit("usage: cpu_time.py LOG COMMAND [ARGS...]")
    log, command = argv[1], argv[2:]
    pid = os.fork()
    if pid == 0:
        try:
            fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.dup2(fd, 1)
            os.dup2(fd, 2)
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    print("%.6f %d" % (usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)))


if __name__ == "__main__":
    main(sys.argv)
