#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: unit_test.sh SYSTEMD_ANALYZE UNIT PROGRAM [README]
# systemd-analyze verifies an instance of the template unit, with the built program in place of
# the installed one, and rates its sandbox: an overall exposure of at most 4.0 ("OK" or
# better on systemd's scale of 0 to 10). The trace that the README's headless settings name outlives the service:
# it lies in the unit's logs folder, not in its private /tmp or /var/tmp.
set -eu
analyze=$1
unit=$2
program=$3
folder=$(mktemp -d "${TMPDIR:-/tmp}/torbel-unit-XXXXXX")
trap 'rm -rf "$folder"' EXIT
sed "s|^ExecStart=/usr/bin/torbel|ExecStart=$program|" "$unit" > "$folder/torbel@ttyS0.service"
grep -q "^ExecStart=$program " "$folder/torbel@ttyS0.service"
problems=$("$analyze" verify --man=no "$folder/torbel@ttyS0.service" 2>&1) || {
  echo "$problems"
  exit 1
}
if [ -n "$problems" ]; then
  echo "$problems"
  exit 1
fi
rating=$("$analyze" security --offline=yes "$folder/torbel@ttyS0.service" 2>&1) || true
score=$(printf '%s\n' "$rating" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
if [ -z "$score" ]; then
  echo "systemd-analyze security gave no exposure level:"
  echo "$rating"
  exit 1
fi
echo "exposure level: $score"
if ! awk -v score="$score" 'BEGIN { exit !(score <= 4.0) }'; then
  printf '%s\n' "$rating" | grep '✗'
  echo "the unit's exposure level $score is above 4.0"
  exit 1
fi
if [ $# -ge 4 ]; then
  trace=$(sed -n '/^## Headless/,$p' "$4" | grep -o 'TORBEL_TRACE=[^`]*' | head -n 1 | cut -d= -f2)
  logs=$(sed -n 's/^LogsDirectory=//p' "$unit")
  case "$trace" in
    /var/log/"$logs"/?*) ;;
    *)
      echo "the README's trace '$trace' is not in the unit's LogsDirectory (/var/log/$logs)"
      exit 1
      ;;
  esac
fi
