#!/usr/bin/env bash
# The include rules of "Where the code lives" in the README:
#
# - platform/ includes no project header outside platform/;
# - reader/ includes no project header outside reader/ and platform/;
# - type2/ includes no project header outside type2/, platform/ and, of
#   reader/, the public headers reader/packet.h and reader/alloc.h;
# - cli/ includes no project header outside cli/;
# - report/ includes no project header outside report/, reader/, platform/ and
#   cli/;
# - pakdown/ and pakpeek/ include none of each other's headers;
# - pakdown/ and pakpeek/ include of reader/ only its public headers,
#   reader/packet.h and reader/alloc.h;
# - the test seams' headers (platform/file_faults.h, reader/alloc_faults.h)
#   are included by their own folder and the test code only, never by what
#   the programs are built of;
# - every include in quotes names its file by its path from the project root
#   ("reader/packet.h"), in every folder, the test code too;
# - outside platform/ and the test code (tests/, fuzz/ and any *_test.cpp),
#   a system header is a
#   C++ standard header (<vector>), a C standard header (<stdio.h>) or a
#   compiler's intrinsics header (<emmintrin.h>): no POSIX or Linux header
#   such as <unistd.h>, <fcntl.h>, <pthread.h> or <sys/...>. The test code
#   may use the operating system to set up and watch its runs.
#
# Prints every include that breaks a rule and exits 1; exits 0 when none does.
set -euo pipefail
cd "$(dirname "$0")/.."

c_headers='assert|complex|ctype|errno|fenv|float|inttypes|iso646|limits|locale|math|setjmp|signal|stdalign|stdarg|stdatomic|stdbool|stddef|stdint|stdio|stdlib|stdnoreturn|string|tgmath|threads|time|uchar|wchar|wctype'

# The C++ and C sources below the given folders, test files left out.
sources() { find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) ! -name '*_test.cpp' | sort; }
# All C++ and C sources, test files included.
all_sources() { find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) | sort; }
# The quoted includes of standard input ("file:line:#include ...") whose name
# is no file below the project root.
not_from_root() {
  local line name
  while IFS= read -r line; do
    name=${line#*\"}
    name=${name%%\"*}
    [ -f "$name" ] || printf '%s\n' "$line"
  done
}
# Prints each line of standard input after the rule it breaks.
report() { sed "s|^|$1: |"; }

broken=$(
  sources platform | xargs grep -HnE '^\s*#\s*include\s*"' | grep -vE '#\s*include\s*"platform/' |
    report "platform/ includes a header from outside platform/"
  sources reader | xargs grep -HnE '^\s*#\s*include\s*"' | grep -vE '#\s*include\s*"(reader|platform)/' |
    report "reader/ includes a header from outside reader/ and platform/"
  sources type2 | xargs grep -HnE '^\s*#\s*include\s*"' | grep -vE '#\s*include\s*"(type2/|platform/|reader/(packet|alloc)\.h")' |
    report "type2/ includes a header from outside type2/, platform/ and reader/'s packet.h and alloc.h"
  sources cli | xargs grep -HnE '^\s*#\s*include\s*"' | grep -vE '#\s*include\s*"cli/' |
    report "cli/ includes a header from outside cli/"
  sources report | xargs grep -HnE '^\s*#\s*include\s*"' | grep -vE '#\s*include\s*"(report|reader|platform|cli)/' |
    report "report/ includes a header from outside report/, reader/, platform/ and cli/"
  sources pakdown | xargs grep -HnE '^\s*#\s*include\s*"pakpeek/' | report "pakdown/ includes a header of pakpeek/"
  sources pakpeek | xargs grep -HnE '^\s*#\s*include\s*"pakdown/' | report "pakpeek/ includes a header of pakdown/"
  mapfile -t folders < <(find . -mindepth 1 -maxdepth 1 -type d ! -name '.*' ! -name 'build*' -printf '%P\n' | sort)
  all_sources "${folders[@]}" | xargs grep -HnE '^\s*#\s*include\s*"' | not_from_root |
    report "an include that does not name its path from the project root"
  mapfile -t others < <(printf '%s\n' "${folders[@]}" | grep -vxE 'platform|tests|fuzz')
  sources pakdown pakpeek | xargs grep -HnE '^\s*#\s*include\s*"reader/' |
    grep -vE '#\s*include\s*"reader/(packet|alloc)\.h"' |
    report "a program includes a header of reader/ that is not public (packet.h, alloc.h)"
  sources "${others[@]}" | grep -v '^reader/' | xargs grep -HnE '^\s*#\s*include\s*"(platform/file|reader/alloc)_faults\.h"' |
    report "a test seam's header outside its folder and the test code"
  sources reader | xargs grep -HnE '^\s*#\s*include\s*"platform/file_faults\.h"' |
    report "a test seam's header outside its folder and the test code"
  sources "${others[@]}" | xargs grep -HnE '^\s*#\s*include\s*<' |
    grep -vE "#\s*include\s*<([a-z_]+|($c_headers)\.h|[a-z0-9]*intrin\.h)>" |
    report "an operating system header outside platform/"
) || true # grep exits 1 when it finds nothing to report
[ -z "$broken" ] && exit 0
echo "$broken"
exit 1
