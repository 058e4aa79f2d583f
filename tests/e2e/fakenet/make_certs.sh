#!/usr/bin/env bash
# Makes a throw-away certificate authority and one server certificate valid for
# every host of the fake internet. Usage: make_certs.sh DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
mkdir -p "$dir"
cd "$dir"
[ -f server.pem ] && exit 0
san=$(sed 's/^/DNS:/' "$here/hosts.list" | paste -sd, -)
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Zorvane Test CA" \
  -keyout ca.key -out ca.pem -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=fake internet" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile ext.cnf -out server.pem 2>/dev/null
