#!/usr/bin/env bash
# package_test.sh BUILD VERSION
# The Debian package made by cpack from the built tree: its metadata and
# contents, then unpacked into a scratch root and its programs run from there.
set -euo pipefail
build=$1 version=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zeltrak-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out") \
  >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log" >&2; fail "cpack"; }
deb=$(find "$scratch/out" -maxdepth 1 -name '*.deb')
[ "$(echo "$deb" | wc -l)" -eq 1 ] && [ -n "$deb" ] || fail "expected one .deb, got: $deb"
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "zeltrak_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"

info=$(dpkg-deb -I "$deb")
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zeltrak ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = net ] || fail "Section: $(field Section)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
# dpkg-shlibdeps found the C and C++ run-time libraries the programs link.
depends=$(field Depends)
for lib in libc6 libstdc++6; do
  echo "$depends" | grep -q "\b$lib\b" || fail "Depends lacks $lib: $depends"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||')
for f in usr/bin/zeltrak usr/bin/zeltrak-dump \
         usr/share/man/man1/zeltrak.1 usr/share/man/man1/zeltrak-dump.1 \
         usr/share/man/man5/zeltrak.ctl.5 \
         usr/share/doc/zeltrak/README.md \
         usr/share/doc/zeltrak/examples/ZELTRAK.CTL \
         usr/share/doc/zeltrak/examples/zeltrak.service \
         usr/share/doc/zeltrak/examples/zeltrak.timer \
         usr/share/doc/zeltrak/examples/zeltrak.crontab; do
  echo "$contents" | grep -qx "$f" || fail "$f not in the package: $contents"
done
if echo "$contents" | grep -E '(_test|_bench|\.a$|\.h$)'; then fail "build leftovers packaged"; fi

root=$scratch/root
dpkg -x "$deb" "$root"
out=$("$root/usr/bin/zeltrak" --version)
[ "$out" = "zeltrak $version" ] || fail "installed zeltrak --version said: $out"
"$root/usr/bin/zeltrak-dump" --help | grep -q '^usage: zeltrak-dump' || fail "installed zeltrak-dump --help"
grep -qx 'ExecStart=/usr/bin/zeltrak --quiet' "$root/usr/share/doc/zeltrak/examples/zeltrak.service" \
  || fail "the packaged service does not name /usr/bin/zeltrak"
grep -q '/usr/share/doc/zeltrak/examples/' "$root/usr/share/man/man1/zeltrak.1" \
  || fail "the packaged zeltrak(1) does not name /usr/share/doc/zeltrak/examples/"
echo "package OK: $(basename "$deb")"
echo "$info" | sed -n '/Package:/,$p'
