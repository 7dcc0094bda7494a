#!/usr/bin/env python3
"""Checks a Chrome trace-event JSON file against the format's rules, as a viewer reads it.

usage: check_chrome_trace.py FILE

The file must be one JSON object with a "traceEvents" list; every event an object whose "ph" is
a known phase with the fields that phase needs: instant events ("i") a name, a scope of g, p or
t, a time and an "args" object; counters ("C") a name, a time and numeric "args"; metadata ("M")
a process_name or thread_name with a string name. Every process and thread that has an event has
its name. Prints "instant N counter N" and exits 0, or prints the faults and exits 1.
"""

import json
import numbers
import sys


def check(events):
    faults = []
    named_processes = set()
    named_threads = set()
    used_processes = set()
    used_threads = set()
    instants = counters = 0
    for n, e in enumerate(events):
        where = "event %d" % n
        if not isinstance(e, dict):
            faults.append("%s: not an object" % where)
            continue
        ph = e.get("ph")
        pid, tid = e.get("pid"), e.get("tid")
        if not isinstance(pid, int) or isinstance(pid, bool) or pid < 0:
            faults.append("%s: pid %r is not a process id" % (where, pid))
        if "tid" in e and (not isinstance(tid, int) or isinstance(tid, bool) or tid < 0):
            faults.append("%s: tid %r is not a thread id" % (where, tid))
        if ph in ("i", "C"):
            ts = e.get("ts")
            if not isinstance(ts, numbers.Real) or isinstance(ts, bool) or ts < 0:
                faults.append("%s: ts %r is not a time" % (where, ts))
            if not isinstance(e.get("name"), str) or not e["name"]:
                faults.append("%s: no name" % where)
            if not isinstance(e.get("args"), dict):
                faults.append("%s: args is not an object" % where)
                continue
        if ph == "i":
            instants += 1
            if e.get("s") not in ("g", "p", "t"):
                faults.append("%s: scope %r is not g, p or t" % (where, e.get("s")))
            if not isinstance(e.get("cat", ""), str):
                faults.append("%s: cat is not a string" % where)
            used_processes.add(pid)
            used_threads.add((pid, tid))
        elif ph == "C":
            counters += 1
            for key, value in e["args"].items():
                if not isinstance(value, numbers.Real) or isinstance(value, bool):
                    faults.append("%s: counter %s is %r, not a number" % (where, key, value))
            used_processes.add(pid)
        elif ph == "M":
            name = e.get("name")
            args = e.get("args")
            if name not in ("process_name", "thread_name", "process_sort_index",
                            "thread_sort_index", "process_labels"):
                faults.append("%s: unknown metadata %r" % (where, name))
            elif name in ("process_name", "thread_name"):
                if not isinstance(args, dict) or not isinstance(args.get("name"), str):
                    faults.append("%s: %s without a string name" % (where, name))
                elif name == "process_name":
                    named_processes.add(pid)
                else:
                    named_threads.add((pid, tid))
        else:
            faults.append("%s: unknown phase %r" % (where, ph))
    for pid in sorted(used_processes - named_processes):
        faults.append("process %d has events but no process_name" % pid)
    for pid, tid in sorted(used_threads - named_threads):
        faults.append("thread %d of process %d has events but no thread_name" % (tid, pid))
    return faults, instants, counters


def main():
    if len(sys.argv) != 2:
        print("usage: check_chrome_trace.py FILE", file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], encoding="utf-8") as f:
            trace = json.load(f)
    except (OSError, ValueError) as e:
        print("%s: %s" % (sys.argv[1], e))
        return 1
    if not isinstance(trace, dict) or not isinstance(trace.get("traceEvents"), list):
        print("not an object with a traceEvents list")
        return 1
    if trace.get("displayTimeUnit", "ms") not in ("ms", "ns"):
        print("displayTimeUnit %r is not ms or ns" % trace["displayTimeUnit"])
        return 1
    faults, instants, counters = check(trace["traceEvents"])
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print("instant %d counter %d" % (instants, counters))
    return 0


if __name__ == "__main__":
    sys.exit(main())
