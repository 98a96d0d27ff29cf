#!/usr/bin/env bash
# The page: its npm packages, exactly as web/package-lock.json pins them (skipped when
# node_modules already holds that lock file's install), and its build in web/dist/, which the
# native build embeds.
set -euo pipefail
cd "$(dirname "$0")/../../web"

stamp=node_modules/.sonaquill-lock
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ ! -f $stamp || $(cat "$stamp") != "$want" ]]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$want" > "$stamp"
fi
npm run build --silent
