#!/usr/bin/env bash
# Makes the .deb of a build with cpack, checks that its Depends (from dpkg-shlibdeps) name the libraries the
# program and its media module link and are met by the packages installed here, unpacks it into a scratch root,
# loads the media module from there and runs `quill-capture version` from there; checks that it holds the manual
# page and the JSON Schemas, renders the page with man (any warning fails) and that `cmake --install` installs the
# same files.
#   deb_install_test.sh BUILD_DIR VERSION
# Exit 77 (skipped) when a dpkg tool is missing, except under CI=true, where that is a failure.
set -euo pipefail
build=$1
version=$2

for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-query man groff; do
  if ! command -v "$tool" >/dev/null; then
    echo "deb_install_test: $tool is not installed (run scripts/setup)" >&2
    if [ "${CI:-}" = true ]; then exit 1; fi
    exit 77
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "deb_install_test: cpack failed" >&2
  exit 1
fi
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || { echo "deb_install_test: expected one .deb, found: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

[ "$(dpkg-deb --field "$deb" Package)" = quill-capture ] || { echo "deb_install_test: wrong package name" >&2; exit 1; }
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
# The libraries the program links by name, each must come with its package.
for lib in libavcodec libavformat libswscale libx11 libxcomposite libpulse libpipewire libyuv; do
  grep -q "$lib" <<<"$depends" || { echo "deb_install_test: Depends names no $lib package" >&2; exit 1; }
done

# Every dependency (one of its alternatives) is installed here in a version that satisfies it.
unmet=()
IFS=',' read -ra entries <<<"$depends"
for entry in "${entries[@]}"; do
  met=false
  IFS='|' read -ra alternatives <<<"$entry"
  for alternative in "${alternatives[@]}"; do
    read -r name relation wanted <<<"$(sed -E 's/[()]/ /g' <<<"$alternative")"
    have=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null || true)
    [ -n "$have" ] || continue
    if [ -z "${relation:-}" ] || dpkg --compare-versions "$have" "$relation" "$wanted"; then met=true; break; fi
  done
  $met || unmet+=("$entry")
done
[ ${#unmet[@]} = 0 ] || { echo "deb_install_test: unmet dependencies:${unmet[*]}" >&2; exit 1; }

root=$scratch/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/quill-capture
[ -x "$program" ] || { echo "deb_install_test: the package has no usr/bin/quill-capture:" >&2; dpkg-deb -c "$deb" >&2; exit 1; }
# The media module that a recording loads from beside bin/ (lib/quill-capture/), loadable with the libraries
# the Depends bring (a dlopen of it, and its entry symbol).
module=$root/usr/lib/quill-capture/libquill-capture-media.so
[ -f "$module" ] || { echo "deb_install_test: the package has no usr/lib/quill-capture/libquill-capture-media.so:" >&2; dpkg-deb -c "$deb" >&2; exit 1; }
python3 -c 'import ctypes, sys; ctypes.CDLL(sys.argv[1], mode=ctypes.RTLD_LOCAL).quill_media_codecs' "$module" \
  || { echo "deb_install_test: the media module does not load" >&2; exit 1; }
echo "media module: $(basename "$module") loads"

output=$("$program" version)
echo "$program version: $output"
[ "$output" = "{\"version\":\"$version\"}" ] || { echo "deb_install_test: expected {\"version\":\"$version\"}" >&2; exit 1; }
# The manual page and the schemas, where Debian and hosts look for them; the page renders without a warning.
documents=(usr/share/man/man1/quill-capture.1.gz)
for name in record-config levels-config output-line manifest events; do
  documents+=("usr/share/quill-capture/schema/$name.schema.json")
done
for file in "${documents[@]}"; do
  [ -f "$root/$file" ] || { echo "deb_install_test: the package has no $file" >&2; dpkg-deb -c "$deb" >&2; exit 1; }
done
schemas=("$root"/usr/share/quill-capture/schema/*)
[ ${#schemas[@]} = 5 ] || { echo "deb_install_test: expected 5 schemas, found ${schemas[*]}" >&2; exit 1; }
MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$root/usr/share/man/man1/quill-capture.1.gz" \
  >"$scratch/man.txt" 2>"$scratch/man.err" || { cat "$scratch/man.err" >&2; echo "deb_install_test: man failed" >&2; exit 1; }
if [ -s "$scratch/man.err" ]; then
  cat "$scratch/man.err" >&2
  echo "deb_install_test: the manual page renders with warnings" >&2
  exit 1
fi
for section in NAME SYNOPSIS DESCRIPTION COMMANDS CONFIGURATION OUTPUT "EXIT STATUS" FILES ENVIRONMENT EXAMPLES; do
  grep -qx "$section" "$scratch/man.txt" || { echo "deb_install_test: the manual page has no $section" >&2; exit 1; }
done

# `cmake --install` puts the same files under its prefix.
cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log"
for file in usr/bin/quill-capture "${documents[@]}"; do
  [ -f "$scratch/prefix/${file#usr/}" ] || { echo "deb_install_test: cmake --install put no ${file#usr/}" >&2; exit 1; }
done
echo "deb_install_test: the package installs and runs, with its manual page and schemas"
