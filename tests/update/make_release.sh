#!/usr/bin/env bash
# Makes a signed stand-in release for end-to-end tests of the updater.
#
#   make_release.sh KEY_DIR VERSION OUT_DIR BASE_URL [--tamper]
#
# KEY_DIR   holds key.pub / key.sec; a new password-less minisign key is made there
#           when it has none (the release key itself never enters the repository).
# VERSION   the release version, e.g. 1.1.0
# OUT_DIR   receives zorvane-VERSION.deb, its .minisig and latest.json
# BASE_URL  the URL prefix the package is served under, e.g. https://feed.example/zorvane-desktop
# --tamper  changes one byte of the package after signing (its check must fail)
#
# Prints the Base64 public-key text (the "pubkey" setting) on standard output.
set -euo pipefail

if [ $# -lt 4 ]; then
  sed -n '2,14p' "$0" >&2
  exit 2
fi
key_dir=$1 version=$2 out_dir=$3 base_url=${4%/} tamper=${5:-}
case "$version" in
  *[!0-9A-Za-z.+-]*|"") echo "make_release.sh: unusable version '$version'" >&2; exit 2 ;;
esac

mkdir -p "$key_dir" "$out_dir"
if [ ! -f "$key_dir/key.sec" ]; then
  minisign -G -W -p "$key_dir/key.pub" -s "$key_dir/key.sec" >/dev/null
fi

name="zorvane-$version.deb"
package="$out_dir/$name"
# A Debian archive's magic, then filler: enough for the updater to recognise the kind.
{ printf '!<arch>\n'; printf 'zorvane %s stand-in package\n' "$version"; head -c 4096 /dev/zero; } >"$package"

minisign -S -s "$key_dir/key.sec" -m "$package" -x "$package.minisig" \
  -t "$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$name" "$version")" >/dev/null
signature=$(base64 -w0 <"$package.minisig")

if [ "$tamper" = "--tamper" ]; then
  printf 'X' | dd of="$package" bs=1 seek=20 conv=notrunc status=none
fi

tmp="$out_dir/.latest.json.$$"
cat >"$tmp" <<JSON
{
  "version": "$version",
  "notes": "Zorvane $version",
  "pub_date": "$(date -u +%Y-%m-%dT%H:%M:%SZ)",
  "platforms": {
    "linux-x86_64-deb": {
      "url": "$base_url/$name",
      "signature": "$signature"
    }
  }
}
JSON
mv "$tmp" "$out_dir/latest.json"

base64 -w0 <"$key_dir/key.pub"
echo
