#!/usr/bin/env bash
# Runs the end-to-end tests inside the fake internet. Usage: run.sh BINARY BUILD_DIR [pytest args]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$1 build=$2
shift 2
work=$(mktemp -d /tmp/zv-e2e.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The OpenID provider and relying party come from npm; the fake internet has no
# registry, so they are installed (once per lockfile) before it starts. When
# that fails the run fails, as the sign-in tests would otherwise be skipped
# unseen; ZV_E2E_SKIP_OIDC=1 skips them on purpose, in a run by hand only.
if [ "${ZV_E2E_SKIP_OIDC:-}" = 1 ] && [ "${CI:-}" = true ]; then
  echo "e2e: ZV_E2E_SKIP_OIDC is for runs by hand, not CI" >&2
  exit 1
fi
if [ "${ZV_E2E_SKIP_OIDC:-}" = 1 ]; then
  echo "e2e: the OpenID sign-in tests are skipped (ZV_E2E_SKIP_OIDC=1)" >&2
elif ! "$here/oidc/install.sh" "$build/e2e-npm"; then
  echo "e2e: the OpenID provider's npm packages could not be installed (tests/e2e/oidc/install.sh);" \
    "ZV_E2E_SKIP_OIDC=1 runs the other tests without them" >&2
  exit 1
fi
export ZV_OIDC_DIR="$build/e2e-npm"
# Not exec: the trap must outlive the tests to remove the fake internet's keys.
"$here/fakenet/sandbox.sh" "$work/net" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "$here" --zorvane="$binary" --build-dir="$build" \
  --artifacts="$build/e2e-artifacts" "$@"
