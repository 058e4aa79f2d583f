#!/usr/bin/env bash
# Runs a command inside a hermetic fake internet: its own network namespace
# with only loopback (plus a documentation-range address, so that resolvers
# using AI_ADDRCONFIG answer), and a mount namespace in which /etc/hosts maps
# every host of hosts.list to 127.0.0.1 and the system CA bundle also trusts a
# test CA. Nothing leaves the machine. Usage: sandbox.sh WORKDIR COMMAND...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mkdir -p "$1" && cd "$1" && pwd)
shift
"$here/make_certs.sh" "$work"
{
  echo "127.0.0.1 localhost"
  echo "::1 localhost ip6-localhost"
  sed 's/^/127.0.0.1 /' "$here/hosts.list"
} > "$work/hosts"
cat /etc/ssl/certs/ca-certificates.crt "$work/ca.pem" > "$work/ca-bundle.crt"
if [ "$(id -u)" -eq 0 ]; then ns=(unshare -mn --propagation private); else ns=(unshare -rmn --propagation private); fi
exec "${ns[@]}" env ZV_FAKENET="$work" bash -c '
  set -e
  ip link set lo up
  ip addr add 192.0.2.1/32 dev lo
  mount --bind "$ZV_FAKENET/hosts" /etc/hosts
  mount --bind "$ZV_FAKENET/ca-bundle.crt" /etc/ssl/certs/ca-certificates.crt
  exec "$@"' sandbox "$@"
