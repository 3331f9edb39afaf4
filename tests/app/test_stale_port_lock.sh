#!/usr/bin/env bash
# A station killed with SIGKILL leaves its port's serial lock file behind, naming a process that
# no longer runs. On the simulated stand's pseudo-terminal, with the lock file a killed station of
# user nobody left in the system's lock directory (sticky: only its owner or root may remove a file
# there):
#  - a station of another user cannot take the lock over; its error output names the lock file,
#    its owner, the process it names and the command that removes it;
#  - once the file is removed as told, that station opens the port;
#  - a station of the user whose station left the lock takes it over by itself.
# Usage: test_stale_port_lock.sh BUILD_DIR. Exits 77 (skipped) without root.
set -euo pipefail
build="$1"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: it needs root, to run stations as two other users and leave a lock file of one of them"
  exit 77
fi

# Under /tmp and open to all: the stations run as other users, who must reach the program and
# the station wherever this clone is.
work=$(mktemp -d /tmp/mirvane-lock.XXXXXX)
chmod 755 "$work"
pids=()
lock=
cleanup() {
  local p
  for p in "${pids[@]}"; do { kill -KILL "$p" && wait "$p"; } 2>/dev/null || true; done
  if [ -n "$lock" ]; then rm -f "$lock"; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The build's program, copied where those users can run it (it needs nothing else of the build).
install -D -m 755 "$build/app/mirvane" "$work/bin/mirvane"
mkdir -m 1777 "$work/home"

# The simulated stand's pseudo-terminal, made one any user may open. A killed station leaves
# it in exclusive use, which the simulator ends when the station's handle is closed, as the last
# close of a real port would.
"$build/sim/mirvane-stand-sim" >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q '^slave ' "$work/sim.out" && break; sleep 0.1; done
dev=$(sed -n 's/^slave //p' "$work/sim.out")
[ -c "$dev" ] || fail "the simulated stand made no pseudo-terminal: $(cat "$work/sim.out")"
chmod 0666 "$dev"
name=${dev#/dev/}
lock=$(realpath /var/lock)/LCK..${name//\//_}
if [ -e "$lock" ]; then
  echo "SKIP: $lock is there already"
  lock= # not this test's to remove
  exit 77
fi

mkdir -p "$work/st"
printf '[Reg_1]\nName=Brake1\nPage=1\n' >"$work/st/Profile.dat"
printf '[Device]\nPortName=%s\n' "$dev" >"$work/st/mirvane.ini"
chmod -R a+rX "$work/st"

# USER GROUP: the station as that user (a user with no account will do), from a directory the
# user may enter, without a display or a session bus; into the array cmd.
station_as() {
  cmd=(setpriv --reuid="$1" --regid="$2" --clear-groups
       env -C "$work" HOME="$work/home" QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS=disabled:
       "$work/bin/mirvane" --station-dir "$work/st")
}
other=(64123 64123)

# A station of nobody's that holds the port and is killed.
killed_station() { # writes its process number to $work/killed
  station_as nobody nogroup
  "${cmd[@]}" 2>"$work/killed.err" &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do
    [ "$(head -1 "$lock" 2>/dev/null)" = "$pid" ] && break
    sleep 0.1
  done
  [ "$(head -1 "$lock" 2>/dev/null)" = "$pid" ] || fail "nobody's station took no lock on $dev: $(cat "$work/killed.err")"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  [ -f "$lock" ] || fail "the killed station left no lock file"
  [ "$(stat -c %U "$lock")" = nobody ] || fail "the lock file is not nobody's: $(stat -c %U "$lock")"
  echo "$pid" >"$work/killed"
}

# A station that shows its board for a moment and closes; what it said goes to the named file.
brief_station() { # ERRFILE USER GROUP
  station_as "$2" "$3"
  timeout 60 "${cmd[@]}" --screenshot "$1.png" --screenshot-after 500 2>"$1" ||
    fail "the station did not run: $(cat "$1")"
}

# 1. Another user's station: the lock stays, and the reason names it and how to remove it.
killed_station
dead=$(cat "$work/killed")
brief_station "$work/home/other.err" "${other[@]}"
for want in "cannot open the controller's port $dev: locked by the stale lock file $lock of user nobody" \
            "process $dead, which it names, is no longer running" "user ${other[0]}" "remove the file with 'sudo rm $lock'"; do
  grep -qF "$want" "$work/home/other.err" || fail "the error output lacks '$want': $(cat "$work/home/other.err")"
done
[ "$(head -1 "$lock")" = "$dead" ] || fail "the lock file changed: $(head -1 "$lock")"
left=$(find "$(dirname "$lock")" -maxdepth 1 -name "$(basename "$lock")*" ! -path "$lock")
[ -z "$left" ] || fail "the attempt left files in the lock directory: $left"
echo "another user: $(grep -F "$dev" "$work/home/other.err")"

# 2. Removed as told: the same station opens the port.
rm "$lock"
brief_station "$work/home/removed.err" "${other[@]}"
if grep -q "cannot open the controller's port" "$work/home/removed.err"; then
  fail "the port did not open once the lock file was removed: $(cat "$work/home/removed.err")"
fi
[ ! -e "$lock" ] || fail "the station that closed left its lock file"

# 3. The same user's station takes its own stale lock over.
killed_station
brief_station "$work/home/same.err" nobody nogroup
if grep -q "cannot open the controller's port" "$work/home/same.err"; then
  fail "nobody's station did not take over its own stale lock: $(cat "$work/home/same.err")"
fi
[ ! -e "$lock" ] || fail "the stale lock is still there: $(head -1 "$lock")"
echo "the same user: the stale lock of process $(cat "$work/killed") was taken over"
