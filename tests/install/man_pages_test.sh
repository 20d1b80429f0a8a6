#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: man_pages_test.sh GROFF PAGE...
# Each page renders with every groff warning on and prints none.
set -u
groff=$1
shift
status=0
for page in "$@"; do
  [ -f "$page" ] || { echo "missing: $page"; status=1; continue; }
  warnings=$("$groff" -man -ww -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$page:"
    echo "$warnings"
    status=1
  fi
done
exit $status
