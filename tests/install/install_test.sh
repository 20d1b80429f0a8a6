#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: install_test.sh CMAKE BUILD_DIR VERSION
# Installs the build into a fresh prefix and checks what lands where, then runs the installed
# programs.
set -eu
cmake=$1
build=$2
version=$3
prefix=$(mktemp -d "${TMPDIR:-/tmp}/torbel-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
status=0
for file in bin/torbel bin/torbel-client \
            share/man/man1/torbel.1.gz share/man/man1/torbel-client.1.gz \
            share/doc/torbel/README.md share/doc/torbel/TORBEL.MSG \
            share/doc/torbel/copyright share/doc/torbel/changelog.gz \
            share/doc/torbel/examples/headless/99-torbel.rules \
            lib/systemd/system/torbel@.service lib/sysusers.d/torbel.conf \
            etc/torbel/default.conf; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file"; status=1; }
done
for program in torbel torbel-client; do
  [ -x "$prefix/bin/$program" ] || { echo "not executable: bin/$program"; status=1; }
done
shown=$("$prefix/bin/torbel" --version </dev/null) || { echo "torbel --version failed"; status=1; }
[ "$shown" = "torbel $version" ] || { echo "torbel --version: '$shown'"; status=1; }
"$prefix/bin/torbel-client" --help </dev/null | grep -q '^usage: torbel-client' ||
  { echo "torbel-client --help failed"; status=1; }
# The compressed manual pages are the pages of the source tree.
gzip -dc "$prefix/share/man/man1/torbel.1.gz" | grep -q '^\.TH TORBEL 1' ||
  { echo "torbel.1.gz is not the manual page"; status=1; }
exit $status
