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
# The machine's apt lists usually carry no source indexes. The archives the machine already
# installs from are asked for their sources instead: each of its binary entries ("deb" lines,
# "Types: deb" stanzas) becomes a source entry in a private apt configuration, checked with the
# same keys as any apt download.
mkdir -p "$work/parts" "$work/lists/partial" "$work/cache/archives/partial"
: >"$work/sources.list"
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f $file ]] || continue
  sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$file" >>"$work/sources.list"
done
for file in /etc/apt/sources.list.d/*.sources; do
  [[ -f $file ]] || continue
  sed 's/^\(Types:.*[[:space:]]\)deb\([[:space:]]\|$\)/\1deb-src\2/' "$file" >"$work/parts/$(basename "$file")"
done
apt=(apt-get -q -o APT::Sandbox::User=root -o "Dir::Etc::SourceList=$work/sources.list"
  -o "Dir::Etc::SourceParts=$work/parts" -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache")
# An archive that publishes no sources is no reason to stop while another one has brotli's.
"${apt[@]}" update >"$work/update.log" 2>&1 || cat "$work/update.log" >&2
# Newest first; a mirror may lack one version's files (the build takes the upstream tarball,
# which the versions share).
fetched=
for version in $("${apt[@]/apt-get/apt-cache}" showsrc brotli 2>/dev/null | sed -n 's/^Version: //p' | sort -Vru); do
  if (cd "$work" && "${apt[@]}" source --download-only "brotli=$version" >>"$work/source.log" 2>&1); then
    fetched=$version
    break
  fi
done
if [[ -z $fetched ]]; then
  cat "$work/source.log" >&2
  echo "scripts/setup.d/60-windows-sources.sh: none of the machine's apt archives (/etc/apt/sources.list*) gave brotli's sources" >&2
  exit 1
fi

mkdir -p "$deps"
rm -rf "$deps/brotli"
mkdir "$deps/brotli"
tar -xzf "$work"/brotli_*.orig.tar.gz -C "$deps/brotli" --strip-components=1
echo "build/deps/brotli: $(ls "$work"/brotli_*.dsc | xargs -n1 basename)"
