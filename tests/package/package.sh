#!/usr/bin/env bash
# Builds the packages with a key made for the run and checks them: the Debian package's control
# data and contents, lintian's errors (none allowed), both signatures against the public key,
# the manifest, and the user-local archive installed into a temporary home. Prints one line per
# check and ends with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
check() {
  local what=$1; shift
  if "$@" >"$work/out" 2>&1; then passed=$((passed + 1)); echo "ok: $what"
  else failed=$((failed + 1)); echo "FAILED: $what"; sed 's/^/  | /' "$work/out" | tail -n 20; fi
}

minisign -G -W -p "$work/test.pub" -s "$work/test.key" >/dev/null
# LARKSPAN_PACKAGE_FROM: package from that configured build tree (the test run's own) instead of
# a Release tree of the packages' own.
reuse=()
[ -n "${LARKSPAN_PACKAGE_FROM:-}" ] && reuse=(--reuse-build "$LARKSPAN_PACKAGE_FROM")
if ! scripts/package --key "$work/test.key" --public-key "$work/test.pub" --out "$work/out-packages" \
    --base-url http://127.0.0.1:18080/api/larkspan/releases "${reuse[@]}" >"$work/package.log" 2>&1; then
  tail -n 40 "$work/package.log"; echo "0 passed, 1 failed"; exit 1
fi
deb=$(ls "$work"/out-packages/larkspan_*_amd64.deb)
archive=$(ls "$work"/out-packages/larkspan-*-linux-x86_64.tar.gz)

info() { dpkg-deb --info "$deb"; }
contents() { dpkg-deb --contents "$deb"; }
check "the package names itself, its architecture and the libraries it links" \
  sh -c "dpkg-deb --info '$deb' | grep -q '^ Package: larkspan\$' && dpkg-deb --info '$deb' | grep -q '^ Architecture: amd64\$' &&
         dpkg-deb --info '$deb' | grep '^ Depends:' | grep -q 'libwebkit2gtk-4.1' && dpkg-deb --info '$deb' | grep '^ Depends:' | grep -q 'curl'"
for path in ./usr/bin/larkspan ./usr/lib/larkspan/larkspan ./usr/lib/larkspan/larkspan-web \
    ./usr/share/larkspan/renderer/src/main.mjs ./usr/share/applications/larkspan.desktop \
    ./usr/share/icons/hicolor/scalable/apps/larkspan.svg ./usr/share/doc/larkspan/copyright; do
  check "the package holds $path" sh -c "dpkg-deb --contents '$deb' | awk '{print \$6}' | grep -qx '$path'"
done
check "lintian finds no error" sh -c "! lintian --no-tag-display-limit '$deb' | grep '^E:'"
check "the desktop entry is valid" sh -c "dpkg-deb --fsys-tarfile '$deb' | tar -xO ./usr/share/applications/larkspan.desktop | grep -qx 'Exec=larkspan'"
for file in "$deb" "$archive"; do
  check "$(basename "$file") verifies against the public key" minisign -V -p "$work/test.pub" -m "$file"
done
check "the manifest offers the archive with its signature" node -e '
  const m = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const p = m.platforms["linux-x86_64"];
  const sig = require("fs").readFileSync(process.argv[2] + ".minisig", "utf8");
  if (!/^\d+\.\d+\.\d+$/.test(m.version) || !p.url.endsWith("/" + require("path").basename(process.argv[2]))) process.exit(1);
  if (Buffer.from(p.signature, "base64").toString() !== sig) process.exit(1);
' "$work/out-packages/latest.json" "$archive"

home="$work/home"
mkdir -p "$home"
(cd "$work" && tar -xzf "$archive")
check "the archive installs for one user" env HOME="$home" XDG_DATA_HOME="$home/.local/share" "$work"/larkspan-*/install.sh
check "the user install is current, with its launcher and menu entry" sh -c "
  test -x '$home/.local/lib/larkspan/current/bin/larkspan' && test -L '$home/.local/bin/larkspan' &&
  test -f '$home/.local/lib/larkspan/current/.larkspan-user-install' &&
  grep -qx 'Exec=$home/.local/lib/larkspan/current/bin/larkspan' '$home/.local/share/applications/larkspan.desktop'"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
