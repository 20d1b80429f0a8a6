#!/bin/sh
# Usage: unit_test.sh SYSTEMD_ANALYZE UNIT PROGRAM
# systemd-analyze verifies an instance of the template unit, with the built program in place of
# the installed one.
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
