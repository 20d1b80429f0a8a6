#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: client_man_page_test.sh GROFF TORBEL_CLIENT PAGE
# The manual page keeps up with the program: every exit status that `torbel-client --help`
# lists in its EXIT STATUS section, and every option and name form of its commands (-f, --stream, FILE=NAME), appear in
# the rendered page.
set -u
groff=$1
client=$2
page=$3
help=$("$client" --help) || { echo "torbel-client --help failed"; exit 1; }
rendered=$("$groff" -man -Tascii -P-cbou "$page" 2>/dev/null)
text=$(printf '%s\n' "$rendered" | tr -s ' \n' '  ')
exits=$(printf '%s\n' "$rendered" | sed -n '/^EXIT STATUS/,/^[A-Z]/p' | tr -s ' \n' '  ')
status=0
statuses=$(printf '%s\n' "$help" | sed -n '/^Exit status:/,$p' | grep -oE '(^ *[0-9]+|\([0-9]+)' | tr -d ' (' | sort -un)
for number in $statuses; do
  case " $exits " in
    *[!0-9]"$number"[!0-9]*) ;;
    *) echo "exit status $number is not in $page"; status=1 ;;
  esac
done
forms=$(printf '%s\n' "$help" | sed -n '/^Commands:/,/^$/p' | grep -E '^  [a-z]' |
        grep -oE '(-[a-z]+|--[a-z-]+|=[A-Z]+)' | sort -u)
for form in $forms; do
  case "$text" in
    *"$form"*) ;;
    *) echo "the command form $form is not in $page"; status=1 ;;
  esac
done
exit $status
