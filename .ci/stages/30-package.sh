#!/usr/bin/env bash
# Packaging: the manual pages format without a single warning and carry the
# version, `cmake --install` honours a custom prefix and DESTDIR, and the
# Debian source package builds with dpkg-buildpackage (the tests run inside
# the build), passes lintian, and its binary package installs into this
# machine, passes the autopkgtest of debian/tests, shows in apropos, runs
# the examples of the manual pages, and removes cleanly again. Every
# package that the tests' configuration finds is named on the README's
# install lines and in Build-Depends, and the source package holds the
# sources alone, also when the README's quick start has left its build
# folder in the tree.
#
# dpkg-buildpackage writes beside the tree it builds, so it builds a copy of
# the sources (the files that git tracks, and new ones not yet added) in a
# scratch directory: the checkout and its parent stay as they are.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh
ensure_packages cmake g++ make build-essential groff-base mandoc dpkg-dev debhelper libgtest-dev nlohmann-json3-dev \
  file gzip binutils lintian autopkgtest man-db git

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

version=$(sed -n 's/^project(pakdown VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project version found in CMakeLists.txt"

echo "-- manual pages: groff -man -ww, mandoc -T lint, the version $version"
for page in man/pakdown.1 man/pakpeek.1; do
  out=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed on $page"
  [ -z "$out" ] || fail "groff warns on $page:"$'\n'"$out"
  if ! out=$(mandoc -T lint -W warning "$page" 2>&1) || [ -n "$out" ]; then
    fail "mandoc warns on $page:"$'\n'"$out"
  fi
  # Each option is described once in OPTIONS: the first line after each
  # .TP there, the option's tag, appears no more than once.
  twice=$(awk '/^\.SH/ { options = ($0 ~ /OPTIONS/) } options && tag { print; tag = 0 } options && /^\.TP/ { tag = 1 }' \
    "$page" | sort | uniq -d)
  [ -z "$twice" ] || fail "$page describes an option twice:"$'\n'"$twice"
  name=$(basename "$page" .1)
  th=$(grep '^\.TH ' "$page")
  case $th in *"\"$name $version\""*) ;; *) fail "$page does not carry the version $version: $th" ;; esac
  ! grep -q '@[A-Z_]*@' "$page" || fail "$page has an unfilled @...@ placeholder"
  footer=$(MANWIDTH=80 man -l "$page" 2>/dev/null | tail -n 1)
  case $footer in "$name $version "*) ;; *) fail "man -l $page shows no version $version in its footer: $footer" ;; esac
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
$prefix/share/bash-completion/completions/pakdown
$prefix/share/bash-completion/completions/pakpeek
$prefix/share/doc/pakdown/changelog.gz
$prefix/share/doc/pakdown/copyright
$prefix/share/doc/pakdown/examples/SAMPLE.3BT
$prefix/share/doc/pakdown/pakpeek.schema.json
$prefix/share/man/man1/pakdown.1.gz
$prefix/share/man/man1/pakpeek.1.gz"
actual=$(cd "$stage" && find . -type f | sed 's/^\.//' | sort)
[ "$actual" = "$expected" ] || fail "installed files differ:"$'\n'"$actual"
# The test seams of the file layer and of the allocator (forced failures and
# call counts) are the tests' alone: no installed program carries a symbol
# of either. These programs keep their symbol table (the package's are
# stripped); a program with none would pass unseen, so one is asked for.
seam='\b(file(FailNth|ResetFaults|CountCalls|ReadAsStream|KillAtCall|NextRandomWord|OpCount|LocksUnsupported|NullDeviceMissing)|alloc(FailNth|ResetCount|Count|LiveBlocks))\b'
for prog in pakdown pakpeek; do
  [ -x "$stage$prefix/bin/$prog" ] || fail "$prog is not executable"
  symbols=$(nm -C "$stage$prefix/bin/$prog") || fail "nm cannot read $prog"
  grep -qw "${prog}Main" <<<"$symbols" || fail "nm finds no ${prog}Main in $prog: no symbol table to look for the seams in"
  if found=$(grep -E "$seam" <<<"$symbols"); then fail "$prog carries a test seam:"$'\n'"$found"; fi
done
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
[ "$logged" = "$version" ] || fail "the newest changelog entry is $logged, the project is $version: add an entry to debian/changelog"
# The copyright file holds the licence of LICENSE, word for word.
grep -qx 'License: Expat' "$doc/copyright" || fail "the copyright file names no Expat (MIT) licence"
notice=$(sed -n '/^Permission/,$p' LICENSE)
copied=$(sed -n '/^ Permission/,$p' "$doc/copyright" | sed -e 's/^ \.$//' -e 's/^ //')
[ "$notice" = "$copied" ] || fail "the licence in the copyright file differs from LICENSE"
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)" "$doc/copyright" ||
  fail "the copyright line of the copyright file differs from LICENSE"

echo "-- every package the tests' configuration finds is on the README's install lines and in Build-Depends"
# A machine that has only the packages named there must configure and run
# the tests: each package configuration file that CMake found (a *_DIR
# entry of the cache) belongs to a package that all three name.
needs=$work/needs
cmake -S . -B "$needs" -DBUILD_TESTING=ON >/dev/null
quick_line=$(grep -o 'apt-get install cmake [^`]*' README.md | head -n 1)
debian_line=$(grep -o 'apt-get install build-essential debhelper [^#]*' README.md | head -n 1)
[ -n "$quick_line" ] || fail "the README has no install line for the tests (apt-get install cmake ...)"
[ -n "$debian_line" ] || fail "the README has no install line for the package build (apt-get install build-essential debhelper ...)"
build_depends=$(sed -n '/^Build-Depends:/,/^[A-Z][A-Za-z-]*:/p' debian/control | sed '$d')
found=0
while IFS= read -r dir; do
  owner=$(dpkg -S "$dir" 2>/dev/null | sed -n '1s/^\([^:,]*\).*/\1/p')
  [ -n "$owner" ] || fail "no package holds $dir, which the configuration found"
  for list in "$quick_line" "$debian_line"; do
    case " $list " in *" $owner "*) ;; *) fail "$owner (for $dir) is not on the README's line: $list" ;; esac
  done
  grep -Eq "(^|[ ,])$owner( |,|\$)" <<<"$build_depends" || fail "$owner (for $dir) is not in Build-Depends of debian/control"
  found=$((found + 1))
done < <(sed -n 's/^[A-Za-z0-9_]*_DIR:PATH=\(\/.*\)$/\1/p' "$needs/CMakeCache.txt")
[ "$found" -ge 2 ] || fail "the configuration found fewer packages than GoogleTest and the JSON library"

echo "-- Debian source package: dpkg-buildpackage -us -uc (on a copy of the sources)"
src=$work/pakdown-$version
mkdir "$src"
# (A tracked file deleted from the work tree stays out: the copy is the work
# tree as it stands.)
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done |
  xargs -0 cp -P --parents -t "$src"
# What the source package is to hold: the copy, but for the files of
# version control that dpkg-source always leaves out.
(cd "$src" && find . -type f ! -name '.git*' | sed 's#^\./##' | sort) >"$work/sources.list"
# The README's quick start, run in the copy, leaves its build folder there.
(cd "$src" && cmake -S . -B build -DBUILD_TESTING=OFF >/dev/null && cmake --build build -j "$(nproc)" --target pakdown pakpeek >/dev/null) ||
  fail "the README's quick start fails in the copy"
status=0
(cd "$src" && DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$(nproc)} dpkg-buildpackage -us -uc >"$work/build.log" 2>&1) || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 80 "$work/build.log"
  fail "dpkg-buildpackage exits $status"
fi
# The tests ran inside the build, and all passed.
grep -E '^[0-9]+% tests passed, 0 tests failed out of [1-9]' "$work/build.log" ||
  fail "dh_auto_test ran no tests (see $work/build.log)"
changes=$work/pakdown_${version}_$(dpkg --print-architecture).changes
deb=$work/pakdown_${version}_$(dpkg --print-architecture).deb
[ -f "$changes" ] || fail "dpkg-buildpackage made no $changes"
for f in "pakdown_$version.dsc" "pakdown_$version.tar.xz" "${deb##*/}"; do
  grep -q " $f\$" "$changes" || fail "$f is not in the .changes"
done
# The source tarball holds the sources and nothing of a build.
tar -tJf "$work/pakdown_$version.tar.xz" | grep -v '/$' | sed "s#^pakdown-$version/##" | sort >"$work/tarball.list"
diff -u "$work/sources.list" "$work/tarball.list" ||
  fail "the source package differs from the sources (-: missing, +: not a source, such as a build folder)"

echo "-- the binary package"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "package has no maintainer"
depends=$(dpkg-deb -f "$deb" Depends)
case $depends in *libc6*) ;; *) fail "dependencies not computed: '$depends'" ;; esac
[ "$(dpkg-deb -f "$deb" Section)" = mail ] || fail "package section is not mail"
# What the package holds is what `cmake --install` put under its prefix.
contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sed 's#^\./usr#'"$prefix"'#' | sort)
[ "$contents" = "$expected" ] || fail "package contents differ from the cmake --install:"$'\n'"$contents"
dpkg-deb -f "$deb" Package Version Section Depends
# The programs carry the hardening: position-independent, relocations
# read-only and bound at start, the stack protector and fortified calls.
dpkg-deb -x "$deb" "$work/deb"
for prog in pakdown pakpeek; do
  bin=$work/deb/usr/bin/$prog
  readelf -h "$bin" | grep -q 'Type: *DYN' || fail "$prog is not position-independent"
  readelf -d "$bin" | grep -q 'FLAGS.*BIND_NOW' || fail "$prog is not bound at start (-z now)"
  readelf -lW "$bin" | grep -q GNU_RELRO || fail "$prog has no read-only relocations (-z relro)"
  syms=$(readelf --dyn-syms -W "$bin")
  grep -q __stack_chk_fail <<<"$syms" || fail "$prog has no stack protector"
  grep -qE '__[a-z]+_chk\b' <<<"$syms" || fail "$prog has no fortified libc call"
  # The programs need the C library only: a symbol of the C++ runtime (a
  # guarded static, say) loads libstdc++ and adds about 1.5 MiB at every start.
  if grep -qE 'GLIBCXX|CXXABI' <<<"$syms"; then fail "$prog needs the C++ runtime library"; fi
done

# lintian as a Debian packager runs it, on the source and the binary
# packages. Any error or warning fails; every informational, pedantic or
# experimental tag must be one that the README's list of remaining lintian
# tags explains (a tag in backquotes there).
echo "-- lintian -I -E --pedantic on the .changes"
status=0
lintian -I -E --pedantic --fail-on error,warning "$changes" >"$work/lintian.out" 2>"$work/lintian.err" || status=$?
grep -v '^running with root privileges is not recommended!$' "$work/lintian.err" >&2 || true
cat "$work/lintian.out"
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings (exit status $status)"
explained=$(sed -n '/^### Remaining lintian tags/,/^##/p' README.md)
[ -n "$explained" ] || fail "the README has no section \"Remaining lintian tags\""
# A line is "X: package[ type]: tag context", the type "source" for the
# source package and none for a binary one.
tags=$(sed -nE 's/^[A-Z]: [^ :]+( [a-z]+)?: ([^ ]+).*/\2/p' "$work/lintian.out")
[ "$(grep -c . <<<"$tags")" -eq "$(grep -c . "$work/lintian.out")" ] ||
  fail "lintian printed lines that are no tags"
for tag in $tags; do
  case $explained in *"\`$tag\`"*) ;; *) fail "lintian tag $tag is not explained in the README" ;; esac
done

echo "-- dpkg -i, apropos, the autopkgtest, the manual examples, dpkg -r"
installed=yes
dpkg -i "$deb" >/dev/null
[ "$(command -v pakpeek)" = /usr/bin/pakpeek ] || fail "pakpeek is not installed as /usr/bin/pakpeek"
[ "$(command -v pakdown)" = /usr/bin/pakdown ] || fail "pakdown is not installed as /usr/bin/pakdown"
for prog in pakdown pakpeek; do
  [ -f "/usr/share/bash-completion/completions/$prog" ] || fail "the package ships no bash completion for $prog"
done
# The index is made anew: the pages carry the date of the changelog entry
# as their time, the same for every build of one version, and mandb does not
# read a page again whose time it has seen, so an index of an earlier build
# (the NAME lines as they were) would stand.
mandb -c -q
found=$(apropos fidonet)
for prog in pakdown pakpeek; do
  grep -q "^$prog (1) " <<<"$found" || fail "apropos fidonet does not find $prog:"$'\n'"$found"
done

# The tests of debian/tests, run on the installed package.
status=0
autopkgtest --no-built-binaries "$work/pakdown_$version.dsc" -- null >"$work/autopkgtest.log" 2>&1 || status=$?
sed -n '/@@@@ summary/,$p' "$work/autopkgtest.log"
if [ "$status" -ne 0 ]; then
  cat "$work/autopkgtest.log"
  fail "the autopkgtest fails (exit status $status)"
fi

# The EXAMPLES of the manual pages are these very runs (diff: - the manual,
# + the run): pakpeek reads the sample where the package puts it, pakdown a
# copy in a folder of its own.
sample=/usr/share/doc/pakdown/examples/SAMPLE.3BT
(cd "${sample%/*}" && pakpeek >"$work/peek.out") || fail "installed pakpeek fails on the sample"
mkdir "$work/out"
cp "$sample" "$work/out/"
(cd "$work/out" && pakdown SAMPLE.3BT SAMPLE.PKT 'fidonet#2:250/20' >"$work/down.out") ||
  fail "installed pakdown fails on the sample"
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
for f in /usr/bin/pakdown /usr/bin/pakpeek /usr/share/man/man1/pakdown.1.gz /usr/share/man/man1/pakpeek.1.gz /usr/share/doc/pakdown \
  /usr/share/bash-completion/completions/pakdown /usr/share/bash-completion/completions/pakpeek; do
  [ ! -e "$f" ] || fail "$f is left after dpkg -r"
done
echo "-- package stage passed (${changes##*/})"
