#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: sandbox_test.sh SYSTEMD_ANALYZE TORBEL TORBEL_CLIENT
# The sandbox of torbel@.service still lets the server serve a port and its drive. The server
# runs as the unit runs it, as far as that can be had without systemd: an unprivileged user
# with no capabilities and no way to gain any (User=, CapabilityBoundingSet=,
# NoNewPrivileges=), no network (PrivateNetwork=), standard input from /dev/null, its folders
# in a state, a logs and a runtime folder. A client lists, makes a folder, stores and fetches
# files both raw and by YMODEM, then SIGTERM ends the server. strace records every system call
# the server made, and each must fit the unit's settings:
#   SystemCallFilter=@system-service ~@privileged @resources    every call is in that set
#   RestrictAddressFamilies=AF_UNIX                             no other socket
#   ProtectSystem=strict, ReadWritePaths=, StateDirectory=,     nothing written outside the
#     LogsDirectory=                                            state, logs and runtime folders
#   ProtectHome=                                                nothing under /home, /root
#   PrivateDevices=, DeviceAllow=                               no device but the port opened
#   ProcSubset=pid                                              nothing of /proc but its own
# Needs root (to become another user and leave the network), setpriv, unshare and strace;
# without them the test is skipped (status 77).
set -u
analyze=$1
torbel=$2
client=$3
for tool in setpriv unshare strace; do
  command -v "$tool" >/dev/null 2>&1 || { echo "no $tool: skipped"; exit 77; }
done
[ "$(id -u)" -eq 0 ] || { echo "not root: skipped"; exit 77; }
unshare --net true 2>/dev/null || { echo "unshare --net is not allowed here: skipped"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/torbel-sandbox-XXXXXX")
# The subshell that starts the server becomes strace (env, unshare and setpriv each run the next
# in their place), and the server is strace's child. strace started with -o and a program blocks
# the signals that would end it, so the server itself is ended, by its PID; strace then ends with
# it. Until strace has started the server, the subshell is ended instead.
server=
stop_server() {
  [ -n "$server" ] || return 0
  pid=$(ps -o pid= --ppid "$server" | head -n 1 | tr -d ' ')
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null
    # A server that does not end on SIGTERM within 10 s is killed.
    tries=0
    while kill -0 "$pid" 2>/dev/null && [ $tries -lt 100 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    kill -0 "$pid" 2>/dev/null && { echo "the server did not end on SIGTERM"; status=1; kill -KILL "$pid"; }
  else
    kill -KILL "$server" 2>/dev/null
  fi
  wait "$server"
  server=
}
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
[ -n "${TORBEL_SANDBOX_DEBUG:-}" ] && set -x
chmod 755 "$work"
mkdir -p "$work/state/C" "$work/log" "$work/run" "$work/local" "$work/strace"
chown -R nobody:nogroup "$work/state" "$work/log" "$work/run" "$work/strace"
# The runtime folder is the user's own, as systemd makes it with RuntimeDirectoryMode=0700.
chmod 0700 "$work/run"
head -c 5000 /dev/urandom | tr -d '\032' > "$work/local/notes.txt"

(cd "$work/state/C" && exec env -i PATH=/usr/bin:/bin HOME="$work/state" \
   XDG_RUNTIME_DIR="$work/run" TORBEL_COM1="pty:$work/run/port" TORBEL_TRACE="$work/log/trace" \
   unshare --net setpriv --reuid=nobody --regid=nogroup --clear-groups --no-new-privs \
   --bounding-set=-all --inh-caps=-all \
   strace -f -qq -o "$work/strace/calls" "$torbel" -q </dev/null >"$work/out" 2>&1) &
server=$!
tries=0
while [ ! -L "$work/run/port" ] && [ $tries -lt 100 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
status=0
fail() {
  echo "$1"
  status=1
}
[ -L "$work/run/port" ] || { cat "$work/out"; echo "the server made no port"; exit 1; }
cd "$work/local" || exit 1
run() {
  "$client" -p "$work/run/port" "$@" >/dev/null || fail "torbel-client $* failed"
}
run mkdir SUB
run put notes.txt NOTES.TXT
run get NOTES.TXT back.txt
run yput notes.txt=YNOTES.TXT
run yget -f YNOTES.TXT "$work/local/y"
run dir
cmp -s notes.txt back.txt || fail "the raw copy differs"
cmp -s notes.txt y/YNOTES.TXT || fail "the YMODEM copy differs"
[ -d "$work/state/C/SUB" ] || fail "SUB was not made in the served folder"
stop_server
[ -s "$work/log/trace" ] || fail "no trace was written in the logs folder"

calls="$work/strace/calls"
# The calls the filter lets through, its groups expanded.
expand() {
  todo=$1
  while [ -n "$todo" ]; do
    set -- $todo
    group=$1
    shift
    todo=$*
    for name in $("$analyze" syscall-filter "$group" </dev/null |
                  sed -n 's/^    \([@a-z0-9_-]*\)$/\1/p'); do
      case "$name" in
        @*) todo="$todo $name" ;;
        *) echo "$name" ;;
      esac
    done
  done
}
expand @system-service | sort -u > "$work/allowed"
{ expand @privileged; expand @resources; } | sort -u > "$work/denied"
sed -n 's/^[0-9]* *\([a-z_0-9]*\)(.*/\1/p' "$calls" | sort -u > "$work/used"
for name in $(comm -23 "$work/used" "$work/allowed"); do
  fail "system call $name is not in @system-service"
done
for name in $(comm -12 "$work/used" "$work/denied"); do
  fail "system call $name is in @privileged or @resources"
done
grep -E '^[0-9]+ +socket\(' "$calls" | grep -v 'AF_UNIX' | while read -r line; do
  echo "a socket other than AF_UNIX: $line"
done | grep . && status=1
# Successful calls that name a path: the path, and whether the call writes.
grep -E '^[0-9]+ +(openat|open|mkdir|mkdirat|unlink|unlinkat|rename|renameat2?|symlink|symlinkat|linkat|stat|newfstatat|statx|access|faccessat2?|readlink|readlinkat|chdir)\(' \
  "$calls" | grep -v ' = -1 ' > "$work/paths"
while IFS= read -r line; do
  path=$(printf '%s\n' "$line" | sed -n 's/^[^"]*"\([^"]*\)".*/\1/p')
  case "$path" in
    /home | /home/* | /root | /root/*) fail "ProtectHome= hides $path: $line" ;;
    /proc/self/* | /proc/thread-self/* | /proc/self | /proc/[0-9]*) ;;
    /proc/*) fail "ProcSubset=pid hides $path: $line" ;;
    /dev/null | /dev/ptmx | /dev/pts/*) ;;
    /dev/*) fail "PrivateDevices= hides $path: $line" ;;
  esac
  writes=0
  case "$line" in
    *O_WRONLY* | *O_RDWR* | *O_CREAT* | *mkdir* | *unlink* | *rename* | *symlink* | *linkat*) writes=1 ;;
  esac
  [ $writes -eq 1 ] || continue
  # The name written is the last one (a link's or rename's new name).
  path=$(printf '%s\n' "$line" | sed -n 's/^.*"\([^"]*\)".*/\1/p')
  case "$path" in
    "$work"/state/* | "$work"/log/* | "$work"/run/* | /dev/ptmx | /dev/pts/* | /dev/null) ;;
    /tmp/* | /var/tmp/*) ;;  # PrivateTmp=: the service's own
    /*) fail "ProtectSystem=strict makes $path read-only: $line" ;;
    *) ;;  # relative to a folder of the served drive
  esac
done < "$work/paths"
exit $status
