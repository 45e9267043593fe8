#!/usr/bin/python3
"""Times commands in turn, one run of each per round, so that a machine whose load changes during the
measurement weighs on all of them alike; prints the median wall time and the median processor time
(user + system, from the kernel's accounting of the child) of each, and their ratio to the first.
    alternate.py ROUNDS NAME=COMMAND [NAME=COMMAND ...]      (each COMMAND split on blanks, no shell)"""
import os
import statistics
import subprocess
import sys
import time

rounds = int(sys.argv[1])
commands = [arg.split("=", 1) for arg in sys.argv[2:]]
wall = {name: [] for name, _ in commands}
cpu = {name: [] for name, _ in commands}
for _ in range(rounds):
    for name, command in commands:
        start = time.perf_counter()
        child = subprocess.Popen(command.split(), stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        wall[name].append(time.perf_counter() - start)
        cpu[name].append(usage.ru_utime + usage.ru_stime)
        if status != 0:
            sys.exit(f"{name}: exit status {status}")
first = commands[0][0]
print(f"{rounds} rounds, load average before the last round: {os.getloadavg()[0]:.2f}")
for name, _ in commands:
    w, c = statistics.median(wall[name]), statistics.median(cpu[name])
    print(f"{name:10s} wall {w * 1000:7.1f} ms ({w / statistics.median(wall[first]):.2f})  "
          f"cpu {c * 1000:7.1f} ms ({c / statistics.median(cpu[first]):.2f})")
