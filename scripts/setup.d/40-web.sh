#!/usr/bin/env bash
# The page's npm packages, exactly as web/package-lock.json pins them. Skipped when node_modules
# already holds that lock file's install.
set -euo pipefail
cd "$(dirname "$0")/../../web"

stamp=node_modules/.sonaquill-lock
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ -f $stamp && $(cat "$stamp") == "$want" ]]; then
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
echo "$want" > "$stamp"
