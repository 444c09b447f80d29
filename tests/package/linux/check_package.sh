#!/usr/bin/env bash
# Builds the Debian package and checks what it holds and says: the stripped binary, the gzipped man
# page, the documents Debian asks for, the example library by name and nothing a run by hand left
# beside it, the dependencies found from the binary and a long description. When lintian is
# installed, any error or warning fails the check (the intended ones are overridden in the
# package). As root, a package build without dpkg-shlibdeps must fail. Then installs into a
# staging folder and runs the installed binary on the example library.
# Usage: check_package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "$*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$stage/package" >/dev/null
deb=$(ls "$stage"/package/*.deb)
listing=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for wanted in ./usr/bin/dorevo ./usr/share/man/man1/dorevo.1.gz ./usr/share/doc/dorevo/copyright \
    ./usr/share/doc/dorevo/changelog.gz ./usr/share/doc/dorevo/README.md \
    ./usr/share/doc/dorevo/examples/library/descript.ion ./usr/share/doc/dorevo/examples/header.txt \
    ./usr/share/doc/dorevo/examples/footer.txt ./usr/share/doc/dorevo/examples/golden/topics.cfg; do
  grep -qxF "$wanted" <<<"$listing" || fail "$wanted missing from $deb"
done
# The example folder holds the library, its golden outputs, header and footer: nothing else.
strays=$(grep -E '^\./usr/share/doc/dorevo/examples/[^/]+/?$' <<<"$listing" |
  grep -vxE '\./usr/share/doc/dorevo/examples/(library/|golden/|header\.txt|footer\.txt)' || true)
[ -z "$strays" ] || fail "unexpected files in the example folder: $strays"

dpkg-deb -x "$deb" "$stage/unpacked"
! readelf -S --wide "$stage/unpacked/usr/bin/dorevo" | grep -q '\.symtab' || fail "the binary in $deb is not stripped"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libgcc-s1; do
  grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library: $depends"
done
description_lines=$(dpkg-deb -f "$deb" Description | wc -l)
[ "$description_lines" -gt 3 ] || fail "no long description"

if command -v lintian >/dev/null; then
  report=$(lintian --pedantic --tag-display-limit 0 "$deb" || true)
  [ -z "$report" ] || echo "$report"
  ! grep -q '^[EW]: ' <<<"$report" || fail "lintian reports errors or warnings for $deb"
else
  echo "lintian not installed: the package is not linted"
fi

# The intended lintian warnings are overridden in the package itself.
grep -qxF ./usr/share/lintian/overrides/dorevo <<<"$listing" || fail "the lintian overrides are missing from $deb"

# Without dpkg-shlibdeps the package build stops instead of leaving the dependencies out. The tool
# is hidden by a mount in a private namespace, which only root may make.
shlibdeps=$(command -v dpkg-shlibdeps)
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  : >"$stage/not-a-program"
  if unshare -m sh -c 'mount --bind "$1" "$2" && cpack --config "$3/CPackConfig.cmake" -G DEB -B "$4"' hide \
      "$stage/not-a-program" "$shlibdeps" "$build" "$stage/without" >"$stage/without.log" 2>&1; then
    fail "cpack succeeded without dpkg-shlibdeps: $(cat "$stage/without.log")"
  fi
  grep -q "needs dpkg-shlibdeps" "$stage/without.log" || fail "cpack failed without saying why: $(cat "$stage/without.log")"
  ! ls "$stage"/without/*.deb >/dev/null 2>&1 || fail "cpack left a package built without dpkg-shlibdeps"
else
  echo "not root: the package build without dpkg-shlibdeps is not tried (it needs a private mount)"
fi

DESTDIR="$stage/root" cmake --install "$build" --prefix /usr >/dev/null
installed="$stage/root/usr/bin/dorevo"
examples="$stage/root/usr/share/doc/dorevo/examples"
(cd "$examples" && "$installed" library "$stage/topics.cfg" "$stage/files.lst" header.txt footer.txt >/dev/null)
cmp "$stage/topics.cfg" "$source/examples/golden/topics.cfg"
cmp "$stage/files.lst" "$source/examples/golden/files.lst"
echo "package and staged install ok"
