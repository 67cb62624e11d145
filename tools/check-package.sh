#!/usr/bin/env bash
# Checks a built vemra-zivada-vud .deb: control fields, computed Depends, the files it installs
# (and nothing else), the desktop entry, MIME types, icons, manuals, and that the programs run.
# usage: tools/check-package.sh PATH/vemra-zivada-vud_VERSION_ARCH.deb
set -uo pipefail

deb=${1:?usage: tools/check-package.sh PACKAGE.deb}
[ -f "$deb" ] || { echo "check-package: no such file: $deb" >&2; exit 2; }

app_id=com.corvane.vemra.player.pro
share=usr/share/vemra-zivada-vud
manual_langs=(en de fr es ja ko zh-Hans zh-Hant)
icon_sizes=(16 24 32 48 64 128 256 512)
required_depends=(libwebkit2gtk-4.1-0 libsoup-3.0-0 libavformat59 libpipewire-0.3-0)
required_recommends=(pipewire wireplumber fonts-noto-cjk)

failures=0
checks=0
pass() { checks=$((checks + 1)); echo "ok   - $1"; }
fail() { checks=$((checks + 1)); failures=$((failures + 1)); echo "FAIL - $1"; }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

work=$(mktemp -d /tmp/vemra-check-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

field() { dpkg-deb -f "$deb" "$1"; }
# Package names of a relationship field, without versions or alternatives' operators.
field_names() { field "$1" | tr ',|' '\n\n' | sed -E 's/^ *//; s/[ (].*//' | sed '/^$/d'; }

# --- control fields --------------------------------------------------------------------------
version=$(field Version)
expected_name="vemra-zivada-vud_${version}_$(dpkg --print-architecture).deb"
check "package name is vemra-zivada-vud" test "$(field Package)" = vemra-zivada-vud
check "file name $(basename "$deb") is $expected_name" test "$(basename "$deb")" = "$expected_name"
# A hyphen would make the rest a Debian revision; "~" makes a pre-release sort before its release.
check "version $version is a plain upstream version" grep -qE '^[0-9][0-9A-Za-z.+~]*$' <<<"$version"
if [[ $version == *~* ]]; then
  check "pre-release $version sorts before ${version%%~*}" dpkg --compare-versions "$version" lt "${version%%~*}"
fi
check "section is sound" test "$(field Section)" = sound
check "maintainer is set" grep -qE '.+ <.+@.+>' <<<"$(field Maintainer)"
check "description has a summary and an engineer's long text" \
  test "$(field Description | sed -n '2,$p' | wc -l)" -ge 5
depends=$(field_names Depends)
for p in "${required_depends[@]}"; do
  check "Depends lists $p" grep -qx "$p" <<<"$depends"
done
recommends=$(field_names Recommends)
for p in "${required_recommends[@]}"; do
  check "Recommends lists $p" grep -qx "$p" <<<"$recommends"
done
# Desktop, MIME and icon caches are refreshed by dpkg triggers.
check "no maintainer scripts" bash -c "! dpkg-deb --ctrl-tarfile '$deb' | tar -t | grep -qE '(pre|post)(inst|rm)\$'"

# --- contents --------------------------------------------------------------------------------
dpkg-deb -x "$deb" "$work/root" || { echo "check-package: cannot unpack $deb" >&2; exit 1; }
root=$work/root
files=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)

required=(
  usr/bin/vemra-player
  usr/bin/vemra-qc
  "usr/share/applications/$app_id.desktop"
  usr/share/mime/packages/vemra-player-mime.xml
  "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
  "$share/icons/vemra-zivada-vud.svg"
  "$share/manual/viewer.html"
)
for size in "${icon_sizes[@]}"; do required+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"); done
for lang in "${manual_langs[@]}"; do required+=("$share/manual/$lang.md"); done
for f in "${required[@]}"; do
  check "holds $f" test -s "$root/$f"
done

# Only the programs and their data: no tests, benchmarks, fuzzers, headers or libraries.
allowed='^(usr/bin/vemra-(player|qc)|usr/share/applications/[^/]+\.desktop|usr/share/mime/packages/[^/]+\.xml|usr/share/icons/hicolor/[^/]+/apps/[^/]+\.(png|svg)|usr/share/vemra-zivada-vud/.+|usr/share/doc/vemra-zivada-vud/.+)$'
stray=$(grep -vE "$allowed" <<<"$files")
check "nothing outside the program's own paths${stray:+ (found: $(tr '\n' ' ' <<<"$stray"))}" test -z "$stray"

for exe in vemra-player vemra-qc; do
  check "$exe is executable" test -x "$root/usr/bin/$exe"
  check "$exe is stripped" bash -c "! readelf -S '$root/usr/bin/$exe' | grep -q '\\.debug_info'"
done
"$root/usr/bin/vemra-qc" >/dev/null 2>&1
check "packaged vemra-qc without arguments exits 2 (usage)" test $? -eq 2
"$root/usr/bin/vemra-player" --no-such-option >/dev/null 2>&1
check "packaged vemra-player refuses an unknown option with exit 2" test $? -eq 2

# --- desktop entry ---------------------------------------------------------------------------
desktop=$root/usr/share/applications/$app_id.desktop
entry() { sed -n "s/^$1=//p" "$desktop" | head -n1; }
check "desktop entry passes desktop-file-validate" desktop-file-validate "$desktop"
check "desktop entry starts vemra-player with the chosen files" test "$(entry Exec)" = "vemra-player %F"
check "desktop entry's icon is in the package" test "$(entry Icon)" = "$app_id"
check "desktop entry's window class is the program's" test "$(entry StartupWMClass)" = vemra-player

# --- MIME types: every type the entry claims is known to a database built with our XML -------
mime=$work/share/mime
mkdir -p "$mime/packages"
cp /usr/share/mime/packages/freedesktop.org.xml "$root/usr/share/mime/packages/vemra-player-mime.xml" "$mime/packages/"
if XDG_DATA_HOME=$work/share XDG_DATA_DIRS=$work/share update-mime-database "$mime" 2>"$work/mime.err" && [ ! -s "$work/mime.err" ]; then
  pass "MIME XML loads cleanly into a shared-mime-info database"
else
  fail "MIME XML loads cleanly into a shared-mime-info database: $(cat "$work/mime.err")"
fi
known_types=$(cat "$mime/types"; cut -d' ' -f1 "$mime/aliases")
IFS=';' read -r -a claimed <<<"$(entry MimeType)"
for t in "${claimed[@]}"; do
  [ -n "$t" ] && check "MIME type $t is known" grep -qx "$t" <<<"$known_types"
done
check "*.dsf files are audio/x-dsf" grep -qE ':audio/x-dsf:\*\.dsf$' "$mime/globs2"
check "*.caf files are audio/x-caf" grep -qE ':audio/x-caf:\*\.caf$' "$mime/globs2"

# --- icons: each PNG is the size its folder names --------------------------------------------
png_size() { python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "not-a-png")' "$1"; }
for size in "${icon_sizes[@]}"; do
  f=$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [ -f "$f" ] && check "${size}x${size} icon is ${size}x${size} pixels" test "$(png_size "$f")" = "${size}x${size}"
done

if [ "$failures" -eq 0 ]; then
  echo "check-package: $(basename "$deb") is good ($checks checks)"
else
  echo "check-package: $(basename "$deb"): $failures of $checks checks failed" >&2
  exit 1
fi
