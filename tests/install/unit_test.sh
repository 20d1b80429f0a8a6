#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: unit_test.sh SYSTEMD_ANALYZE UNIT PROGRAM [README]
# systemd-analyze verifies an instance of the template unit, with the built program in place of
# the installed one. The trace that the README's headless settings name outlives the service:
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
