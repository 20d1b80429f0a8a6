#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: hardening_test.sh READELF PROGRAM...
# Each program carries the hardening that Debian builds with, read from its ELF headers and
# dynamic symbols as hardening-check reads them: a position-independent executable, a
# read-only relocation table bound at start (RELRO and BIND_NOW), the stack protector and the
# checked (_FORTIFY_SOURCE) variants of the C library's buffer functions.
set -u
readelf=$1
shift
status=0
for program in "$@"; do
  if [ ! -f "$program" ]; then
    echo "missing: $program"
    status=1
    continue
  fi
  header=$(LC_ALL=C "$readelf" -h "$program" 2>&1)
  segments=$(LC_ALL=C "$readelf" -lW "$program" 2>&1)
  dynamic=$(LC_ALL=C "$readelf" -dW "$program" 2>&1)
  symbols=$(LC_ALL=C "$readelf" --dyn-syms -W "$program" 2>&1)
  fail() {
    echo "$program: $1"
    status=1
  }
  printf '%s\n' "$header" | grep -q 'Type: *DYN' || fail "not position-independent (Type is not DYN)"
  printf '%s\n' "$dynamic" | grep -q 'FLAGS_1.*PIE' || fail "not position-independent (no PIE flag)"
  printf '%s\n' "$segments" | grep -q 'GNU_RELRO' || fail "no RELRO segment (-z relro)"
  printf '%s\n' "$dynamic" | grep -qE '\(BIND_NOW\)|FLAGS.*BIND_NOW|FLAGS_1.*NOW' ||
    fail "symbols not bound at start (-z now)"
  printf '%s\n' "$symbols" | grep -q ' __stack_chk_fail' || fail "no stack protector"
  printf '%s\n' "$symbols" | grep -qE ' __[a-z0-9_]+_chk(@|$)' ||
    fail "no checked buffer functions (_FORTIFY_SOURCE)"
done
exit $status
