#!/bin/sh
# Installs this copy of Larkspan for the current user only, in ~/.local/lib/larkspan (or
# $LARKSPAN_INSTALL_ROOT), with `larkspan` in ~/.local/bin and a launcher in the desktop's menu.
# Installing again with a newer copy switches to it; the application updates itself the same way.
set -eu
src=$(dirname "$(readlink -f "$0")")
version=$(cat "$src/VERSION")
root=${LARKSPAN_INSTALL_ROOT:-$HOME/.local/lib/larkspan}
data=${XDG_DATA_HOME:-$HOME/.local/share}
bin=${LARKSPAN_BIN_DIR:-$HOME/.local/bin}
mkdir -p "$root/versions" "$bin" "$data/applications" "$data/icons/hicolor/scalable/apps"
rm -rf "$root/versions/.install-$version" "$root/versions/$version.new"
cp -a "$src" "$root/versions/.install-$version"
[ -e "$root/versions/$version" ] && mv "$root/versions/$version" "$root/versions/$version.old"
mv "$root/versions/.install-$version" "$root/versions/$version"
rm -rf "$root/versions/$version.old"
ln -sfn "versions/$version" "$root/.current-install"
mv -T "$root/.current-install" "$root/current"
ln -sfn "$root/current/bin/larkspan" "$bin/larkspan"
sed "s|@LARKSPAN_DESKTOP_EXEC@|$root/current/bin/larkspan|" "$src/share/larkspan/larkspan.desktop.in" \
  >"$data/applications/larkspan.desktop"
cp "$src/share/icons/hicolor/scalable/apps/larkspan.svg" "$data/icons/hicolor/scalable/apps/larkspan.svg"
command -v update-desktop-database >/dev/null && update-desktop-database "$data/applications" 2>/dev/null || true
echo "Larkspan $version installed in $root; start it from the menu or with $bin/larkspan"
