#!/usr/bin/env bash
# The Debian package of a build: lintian finds no error and no warning in it,
# and, as root, `apt-get install ./zorvane_*.deb` then `apt-get remove --purge
# zorvane` leave nothing of it behind. Usage: deb_check.sh BUILD_DIR
# Exits 77 (skipped) for the install part when not root or when a zorvane
# package is installed already (it is not removed for a test).
set -euo pipefail
build=$(realpath "$1")
work=$(mktemp -d /tmp/zorvane-deb-check.XXXXXX)
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then
    apt-get remove --purge -y -qq zorvane >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB --config CPackConfig.cmake -B "$work") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/zorvane_*.deb)

echo "== lintian $(basename "$deb")"
status=0
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || status=$?
grep -v "^running with root privileges" "$work/lintian.log" || true
[ "$status" -eq 0 ] || { echo "lintian: errors or warnings"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort)
if [ -n "$(uniq -d <<<"$depends")" ]; then
  echo "Depends names a library twice: $(uniq -d <<<"$depends" | tr '\n' ' ')"
  exit 1
fi

[ "$(id -u)" -eq 0 ] || { echo "not root: install and purge not checked"; exit 77; }
# One install at a time on this machine, whoever runs the tests.
exec 9>/run/lock/zorvane-deb-check.lock
flock -w 600 9
if dpkg-query -W -f='${Status}' zorvane 2>/dev/null | grep -q "ok installed"; then
  echo "a zorvane package is installed already: install and purge not checked"
  exit 77
fi

# What the package holds that is not on the machine yet: all of it must go.
new=()
while IFS= read -r path; do
  path=${path#.}
  path=${path%/}
  [ -n "$path" ] && [ ! -e "$path" ] && [ ! -L "$path" ] && new+=("$path")
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t)
[ ${#new[@]} -gt 0 ] || { echo "the package adds nothing new to this machine?"; exit 1; }

echo "== apt-get install ./$(basename "$deb")"
export DEBIAN_FRONTEND=noninteractive
installed=1
apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 "$deb" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
version=$(/usr/bin/zorvane --version)
[ "$version" = "$(dpkg-deb -f "$deb" Version)" ] || { echo "the installed program says: $version"; exit 1; }

echo "== apt-get remove --purge zorvane"
apt-get remove --purge -y -qq -o DPkg::Lock::Timeout=300 zorvane >"$work/remove.log" 2>&1 ||
  { cat "$work/remove.log"; exit 1; }
installed=0
left=()
for path in "${new[@]}"; do
  if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done
if dpkg-query -W -f='${Status}' zorvane 2>/dev/null | grep -qv "not-installed"; then
  left+=("dpkg: $(dpkg-query -W -f='${Status}' zorvane)")
fi
for f in /var/lib/dpkg/info/zorvane.*; do [ -e "$f" ] && left+=("$f"); done
if [ ${#left[@]} -gt 0 ]; then
  printf 'left behind: %s\n' "${left[@]}"
  exit 1
fi
echo "installed ${#new[@]} new paths, all gone after the purge"
