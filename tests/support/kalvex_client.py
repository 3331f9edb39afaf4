#!/usr/bin/python3
"""An automation client that keeps one bus connection and is driven line by line on stdin.

    create N    Create up to N objects; stops at the first refusal.
                Answers "ok HELD" or "refused HELD ERROR-NAME MESSAGE".
    release K   Release the K objects made last. Answers "ok HELD".
    leave       Answers "leaving T" (T: CLOCK_MONOTONIC in ns, the clock QElapsedTimer reads)
                and leaves the bus at once by ending the process.

The session bus is the one DBUS_SESSION_BUS_ADDRESS names. Answers go to stdout, one line each.
"""
import os
import sys
import time

import dbus

SERVICE = "Mirvane.Kalvex"
FACTORY = "Mirvane.KalvexFactory"


def main():
    bus = dbus.SessionBus()
    factory = dbus.Interface(bus.get_object(SERVICE, "/Kalvex"), FACTORY)
    held = []
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "create":
            answer = None
            for _ in range(int(words[1])):
                try:
                    held.append(factory.Create())
                except dbus.exceptions.DBusException as e:
                    answer = f"refused {len(held)} {e.get_dbus_name()} {e.get_dbus_message()}"
                    break
            print(answer or f"ok {len(held)}", flush=True)
        elif words[0] == "release":
            for _ in range(int(words[1])):
                factory.Release(held.pop())
            print(f"ok {len(held)}", flush=True)
        elif words[0] == "leave":
            print(f"leaving {time.clock_gettime_ns(time.CLOCK_MONOTONIC)}", flush=True)
            # No goodbye on the bus: the socket closes with the process, as when a client dies.
            os._exit(0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
