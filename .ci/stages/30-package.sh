#!/usr/bin/env bash
# Packaging: the manual pages format without a single warning, `cmake
# --install` honours a custom prefix and DESTDIR, and the Debian package
# builds, passes lintian, installs into this machine, runs on the sample it
# ships, and removes cleanly again.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh
ensure_packages cmake g++ make groff-base mandoc dpkg-dev file gzip binutils lintian

build="build-pkg-ci"
work=$(mktemp -d)
installed=""
cleanup() {
  # A failure half way must not leave the package on the machine.
  if [ -n "$installed" ]; then dpkg -r pakdown >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}
# The lines of a manual page's example that follow the line beginning with
# $2, up to the next command line ("$ ...") or the end of the example, with
# the page's roff escapes undone.
example_lines() {
  START=$2 awk '
    on && (index($0, "$ ") == 1 || $0 == ".EE") { exit }
    on { print }
    index($0, ENVIRON["START"]) == 1 { on = 1 }' "$1" | sed -e 's/\\-/-/g' -e 's/\\&//g' -e 's/\\e/\\/g'
}
# Console output as a terminal shows it: the bell makes no mark, and a
# carriage return starts its line over.
as_on_terminal() { tr -d '\a' | sed -e 's/\r$//' -e 's/.*\r//'; }

echo "-- manual pages: groff -man -ww and mandoc -T lint"
for page in man/pakdown.1 man/pakpeek.1; do
  out=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed on $page"
  [ -z "$out" ] || fail "groff warns on $page:"$'\n'"$out"
  if ! out=$(mandoc -T lint -W warning "$page" 2>&1) || [ -n "$out" ]; then
    fail "mandoc warns on $page:"$'\n'"$out"
  fi
done

echo "-- build ($build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

echo "-- cmake --install into a staging directory under a custom prefix"
prefix=/opt/pak-ci
stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
expected="$prefix/bin/pakdown
$prefix/bin/pakpeek
$prefix/share/doc/pakdown/changelog.gz
$prefix/share/doc/pakdown/copyright
$prefix/share/doc/pakdown/examples/SAMPLE.3BT
$prefix/share/man/man1/pakdown.1.gz
$prefix/share/man/man1/pakpeek.1.gz"
actual=$(cd "$stage" && find . -type f | sed 's/^\.//' | sort)
[ "$actual" = "$expected" ] || fail "installed files differ:"$'\n'"$actual"
for prog in pakdown pakpeek; do
  [ -x "$stage$prefix/bin/$prog" ] || fail "$prog is not executable"
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
for page in pakdown pakpeek; do
  gz=$stage$prefix/share/man/man1/$page.1.gz
  gzip -t "$gz" || fail "$page.1.gz is no valid gzip file"
  # gzip -9n: best compression, and no file name or time stamp inside.
  kind=$(file -b "$gz")
  case $kind in *"max compression"*) ;; *) fail "$page.1.gz is not compressed with -9: $kind" ;; esac
  case $kind in *", was "* | *"last modified"*) fail "$page.1.gz keeps a name or time stamp: $kind" ;; esac
  th=$(zcat "$gz" | grep '^\.TH ')
  case $th in *"$page $version"*) ;; *) fail "$page.1 does not carry the version $version: $th" ;; esac
  ! zcat "$gz" | grep -q '@[A-Z_]*@' || fail "$page.1 has an unfilled @...@ placeholder"
done
doc=$stage$prefix/share/doc/pakdown
cmp -s "$doc/examples/SAMPLE.3BT" examples/SAMPLE.3BT || fail "the installed sample differs from examples/SAMPLE.3BT"
# The changelog: compressed like the pages, its newest entry the version of
# the project.
gzip -t "$doc/changelog.gz" || fail "changelog.gz is no valid gzip file"
case $(file -b "$doc/changelog.gz") in *", was "* | *"last modified"*) fail "changelog.gz keeps a name or time stamp" ;; esac
zcat "$doc/changelog.gz" >"$work/changelog"
logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$logged" = "$version" ] || fail "the newest changelog entry is $logged, the project is $version: add an entry to packaging/changelog"
# The copyright file holds the licence of LICENSE, word for word.
grep -qx 'License: Expat' "$doc/copyright" || fail "the copyright file names no Expat (MIT) licence"
notice=$(sed -n '/^Permission/,$p' LICENSE)
copied=$(sed -n '/^ Permission/,$p' "$doc/copyright" | sed -e 's/^ \.$//' -e 's/^ //')
[ "$notice" = "$copied" ] || fail "the licence in the copyright file differs from LICENSE"
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)" "$doc/copyright" ||
  fail "the copyright line of the copyright file differs from LICENSE"

echo "-- Debian package"
rm -f "$build"/pakdown_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/pakdown_*.deb)
{ [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ]; } || fail "cpack made no single pakdown_*.deb"
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "package has no maintainer"
depends=$(dpkg-deb -f "$deb" Depends)
case $depends in *libc6*) ;; *) fail "dependencies not computed: '$depends'" ;; esac
contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)
[ "$contents" = "./usr/bin/pakdown
./usr/bin/pakpeek
./usr/share/doc/pakdown/changelog.gz
./usr/share/doc/pakdown/copyright
./usr/share/doc/pakdown/examples/SAMPLE.3BT
./usr/share/man/man1/pakdown.1.gz
./usr/share/man/man1/pakpeek.1.gz" ] || fail "package contents differ:"$'\n'"$contents"
[ "$(dpkg-deb -f "$deb" Section)" = mail ] || fail "package section is not mail"
dpkg-deb -f "$deb" Package Version Section Depends

# lintian as a Debian packager runs it. Any error or warning fails; every
# informational, pedantic or experimental tag must be one that the README's
# list of remaining lintian tags explains (a tag in backquotes there).
echo "-- lintian -I -E --pedantic"
status=0
lintian -I -E --pedantic --fail-on error,warning "$deb" >"$work/lintian.out" 2>"$work/lintian.err" || status=$?
grep -v '^running with root privileges is not recommended!$' "$work/lintian.err" >&2 || true
cat "$work/lintian.out"
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings (exit status $status)"
explained=$(sed -n '/^### Remaining lintian tags/,/^##/p' README.md)
[ -n "$explained" ] || fail "the README has no section \"Remaining lintian tags\""
while read -r _ _ tag _ || [ -n "${tag:-}" ]; do
  case $explained in *"\`$tag\`"*) ;; *) fail "lintian tag $tag is not explained in the README" ;; esac
done <"$work/lintian.out"

echo "-- dpkg -i, run the installed programs on the sample packet, dpkg -r"
installed=yes
dpkg -i "$deb" >/dev/null
[ "$(command -v pakpeek)" = /usr/bin/pakpeek ] || fail "pakpeek is not installed as /usr/bin/pakpeek"
[ "$(command -v pakdown)" = /usr/bin/pakdown ] || fail "pakdown is not installed as /usr/bin/pakdown"

# The sample the package ships, where the README says it is: pakpeek reads
# it in place, pakdown from a copy in a folder of one's own.
sample=/usr/share/doc/pakdown/examples/SAMPLE.3BT
cmp -s "$sample" examples/SAMPLE.3BT || fail "the package does not ship the sample as $sample"
status=0
(cd "${sample%/*}" && pakpeek >"$work/peek.out" 2>"$work/peek.err") || status=$?
[ "$status" -eq 0 ] || fail "installed pakpeek exits $status"
[ ! -s "$work/peek.err" ] || fail "installed pakpeek writes to standard error"
peeked=$(sed -n 's/^ \*\* "Processed" \([0-9]*\) msgs$/\1/p' "$work/peek.out")
{ [ -n "$peeked" ] && [ "$peeked" -gt 0 ]; } || fail "installed pakpeek dumped no message"

mkdir "$work/out"
cp "$sample" "$work/out/"
status=0
(cd "$work/out" && pakdown SAMPLE.3BT SAMPLE.PKT 'fidonet#2:250/20' >"$work/down.out" 2>"$work/down.err") || status=$?
[ "$status" -eq 0 ] || fail "installed pakdown exits $status"
[ ! -s "$work/down.err" ] || fail "installed pakdown writes to standard error"
converted=$(sed -n 's/^ \*\* Converted \([0-9]*\) msgs$/\1/p' "$work/down.out")
[ "$converted" = "$peeked" ] || fail "pakdown converted '$converted' messages, pakpeek dumped $peeked"
# A type 2 packet: the 58-byte header with packet version 2 at offset 18,
# messages, and the zero word at the end.
size=$(stat -c %s "$work/out/SAMPLE.PKT")
[ "$size" -gt 61 ] || fail "the type 2 packet is only $size bytes"
[ "$(od -An -tx1 -j18 -N2 "$work/out/SAMPLE.PKT" | tr -d ' ')" = 0200 ] || fail "no packet version 2"
[ "$(tail -c 2 "$work/out/SAMPLE.PKT" | od -An -tx1 | tr -d ' ')" = 0000 ] || fail "the packet does not end in a zero word"

# The EXAMPLES of the manual pages are these very runs (diff: - the manual,
# + the run).
diff -u <(example_lines man/pakpeek.1 '$ \fBcd examples') <(as_on_terminal <"$work/peek.out") ||
  fail "the example in man/pakpeek.1 differs from the run above"
diff -u <(example_lines man/pakdown.1 '$ \fBpakdown ') <(as_on_terminal <"$work/down.out") ||
  fail "the pakdown run in man/pakdown.1 differs from the run above"
diff -u <(example_lines man/pakdown.1 '$ \fBtr ') <(tr '\r' '\n' <"$work/out/SAMPLE.PKT" | grep -a SEEN-BY) ||
  fail "the SEEN-BY lines in man/pakdown.1 differ from the converted sample"

dpkg -r pakdown >/dev/null
installed=""
state=$(dpkg-query -W -f='${db:Status-Status}' pakdown 2>/dev/null || true)
[ "$state" != installed ] || fail "pakdown is still installed"
for f in /usr/bin/pakdown /usr/bin/pakpeek /usr/share/man/man1/pakdown.1.gz /usr/share/man/man1/pakpeek.1.gz /usr/share/doc/pakdown; do
  [ ! -e "$f" ] || fail "$f is left after dpkg -r"
done
echo "-- package stage passed ($deb)"
