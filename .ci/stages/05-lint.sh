#!/usr/bin/env bash
# Lint: every check runs, and the stage fails when any of them found
# something.
#
# 1. clang-format: every C++ source is formatted as .clang-format says.
# 2. clang-tidy: the checks of .clang-tidy (each one justified there) find
#    nothing in the programs, the option scan, the library, the type 2
#    format and the platform layer.
# 3. The include rules of the README's "Where the code lives"
#    (.ci/check-includes.sh).
# 4. shellcheck: every shell script of the tree (a file named *.sh, or one
#    whose first line starts a POSIX shell or bash) has no finding at any
#    severity; an exception is a "# shellcheck disable=SCxxxx" comment with
#    its reason, in place.
# 5. The portable build: -DPAK_VECTOR=OFF leaves out the SIMD paths, so the
#    plain code that runs on every CPU is built and its tests run; every
#    line of its `ctest -N` (a test's name, and a parameterized one's
#    parameter as it prints) stays under 120 characters.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh

ensure_packages cmake g++ make clang clang-format clang-tidy libgtest-dev git shellcheck
jobs=$(nproc)
status=0

# The tracked sources, and new ones not yet added (the ignored build trees
# are left out). Without a git checkout the stage fails here, as it does on
# an empty list: the checks below would pass over nothing.
listed=$(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
mapfile -t sources <<<"$listed"
[ -n "$listed" ] || { echo "!! no C++ source found to lint"; exit 1; }

echo "-- clang-format"
if ! clang-format --dry-run -Werror "${sources[@]}"; then
  echo "!! not formatted: run clang-format -i on the files above"
  status=1
fi

echo "-- clang-tidy"
CXX=clang++ cmake -S . -B build-lint-ci -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=OFF >/dev/null
mapfile -t product < <(printf '%s\n' "${sources[@]}" | grep -E '^(platform|reader|type2|cli|report|pakdown|pakpeek|examples)/.*\.cpp$|^bench/pakgen\.cpp$')
if ! clang-tidy -p build-lint-ci --quiet "${product[@]}" 2>/dev/null; then
  echo "!! clang-tidy found something (rerun without 2>/dev/null for the notes)"
  status=1
fi

echo "-- include rules"
if ! bash .ci/check-includes.sh; then
  status=1
fi

echo "-- shellcheck"
shebang='^#! *(/usr)?/bin/(env +)?(ba|da|k)?sh( |$)'
mapfile -t scripts < <(
  {
    git ls-files --cached --others --exclude-standard -- '*.sh'
    # The bash completion, which bash sources and which has no #! line.
    git ls-files --cached --others --exclude-standard -- 'packaging/completion/*'
    # shellcheck disable=SC2016 # $0 is awk's, in awk's own program
    git ls-files -z --cached --others --exclude-standard |
      xargs -0 awk -v re="$shebang" 'FNR == 1 { if ($0 ~ re) print FILENAME; nextfile }'
  } | sort -u
)
if [ ${#scripts[@]} -eq 0 ]; then
  echo "!! no shell script found to check"
  status=1
elif ! shellcheck --external-sources --severity=style "${scripts[@]}"; then
  echo "!! shellcheck found something (fix it, or disable the check in place with its reason)"
  status=1
else
  echo "${#scripts[@]} scripts, no finding"
fi

echo "-- portable build (PAK_VECTOR=OFF) and its tests"
if ! { cmake -S . -B build-portable-ci -DPAK_VECTOR=OFF -DPAK_WERROR=ON >/dev/null &&
  cmake --build build-portable-ci -j "$jobs" &&
  ctest --test-dir build-portable-ci --output-on-failure -j "$jobs"; }; then
  status=1
fi
if long=$(ctest --test-dir build-portable-ci -N | awk 'length($0) >= 120'); [ -n "$long" ]; then
  echo "$long"
  echo "!! test names too long for a line: shorten them, or give the parameter a PrintTo that prints its name"
  status=1
fi
exit $status
