#!/usr/bin/env bash
# Installs the end-to-end tests' npm packages (a certified OpenID provider and
# relying party) from the committed lockfile into DEST; again only when the
# lockfile changes. Usage: install.sh DEST
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dest=$1
want=$(sha256sum "$here/package-lock.json" | cut -d' ' -f1)
if [ -d "$dest/node_modules" ] && [ "$(cat "$dest/.lock-sha256" 2>/dev/null)" = "$want" ]; then
  exit 0
fi
mkdir -p "$dest"
cp "$here/package.json" "$here/package-lock.json" "$dest/"
(cd "$dest" && npm ci --no-audit --no-fund --loglevel=error)
echo "$want" > "$dest/.lock-sha256"
