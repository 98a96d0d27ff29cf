#!/usr/bin/env bash
# Sources the Windows build compiles itself because Debian has no mingw-w64 build of them: the
# brotli decoder (the page's files are stored brotli-compressed in the executable), from
# Debian's brotli source package, fetched by apt into build/deps/ (once; git ignores build/).
set -euo pipefail
cd "$(dirname "$0")/../.."

deps=build/deps
[[ -f $deps/brotli/c/include/brotli/decode.h ]] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The machine's apt lists carry no source indexes: a private list of Debian's source archive,
# checked with the archive's own key like any apt download.
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
  >"$work/sources.list"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
apt=(apt-get -q -o APT::Sandbox::User=root -o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/none"
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache")
"${apt[@]}" update >/dev/null
(cd "$work" && "${apt[@]}" source --download-only brotli >/dev/null 2>&1)

mkdir -p "$deps"
rm -rf "$deps/brotli"
mkdir "$deps/brotli"
tar -xzf "$work"/brotli_*.orig.tar.gz -C "$deps/brotli" --strip-components=1
echo "build/deps/brotli: $(ls "$work"/brotli_*.dsc | xargs -n1 basename)"
