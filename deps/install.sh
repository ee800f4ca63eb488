#!/usr/bin/env bash
# Installs the Debian packages listed in debian-packages.txt that are missing.
# Quiet and quick when everything is there already; runs `apt-get update` only
# when something has to be installed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/debian-packages.txt")

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$pkg")
done
# npm comes with this machine's Node.js, and Debian's npm package conflicts
# with it: ask Debian for npm only when there is no npm command at all.
command -v npm >/dev/null 2>&1 || missing+=("npm")

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "deps: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The npm packages of package.json (interface definitions the build
# compiles), exactly as package-lock.json pins them; skipped while the
# installed tree matches the lock file.
root="$(dirname "$here")"
if ! cmp -s "$root/package-lock.json" "$root/node_modules/.ondrix-installed-lock.json"; then
  echo "deps: installing npm packages"
  (cd "$root" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$root/package-lock.json" "$root/node_modules/.ondrix-installed-lock.json"
fi
