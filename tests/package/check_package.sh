#!/usr/bin/env bash
# Builds the Debian package and checks that it holds the binary and the gzipped man page; then
# installs into a staging folder and runs the installed binary on the example library.
# Usage: check_package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

(cd "$build" && cpack -G DEB -B "$stage/package" >/dev/null)
deb=$(ls "$stage"/package/*.deb)
listing=$(dpkg-deb -c "$deb")
grep -q '\./usr/bin/dorevo$' <<<"$listing" || { echo "binary missing from $deb"; exit 1; }
grep -q '\./usr/share/man/man1/dorevo\.1\.gz$' <<<"$listing" || { echo "man page missing from $deb"; exit 1; }
grep -q '\./usr/share/doc/dorevo/examples/library/descript\.ion$' <<<"$listing" || { echo "example missing"; exit 1; }

DESTDIR="$stage/root" cmake --install "$build" --prefix /usr >/dev/null
installed="$stage/root/usr/bin/dorevo"
examples="$stage/root/usr/share/doc/dorevo/examples"
(cd "$examples" && "$installed" library "$stage/topics.cfg" "$stage/files.lst" header.txt footer.txt >/dev/null)
cmp "$stage/topics.cfg" "$source/examples/golden/topics.cfg"
cmp "$stage/files.lst" "$source/examples/golden/files.lst"
echo "package and staged install ok"
