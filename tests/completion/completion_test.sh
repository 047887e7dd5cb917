#!/usr/bin/env bash
# The bash completion of both programs against the programs themselves:
# completing "-" offers exactly the options that --help lists, and the
# values it offers for an option are ones the program takes.
#
#   completion_test.sh PAKPEEK PAKDOWN COMPLETION_DIR
set -euo pipefail
pakpeek=$1 pakdown=$2 dir=$3
failed=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failed=1
}

# The words the completion of program $1 offers for the command line
# "$1 ${@:2}" with the cursor at the end of the last word, one a line,
# sorted. Bash splits a word at '=' as COMP_WORDBREAKS says.
complete_line() {
  local program=$1
  shift
  COMP_WORDS=("$program" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "_$program"
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

# The options that --help lists: each "-x" and "--name" (with "=" when it
# takes a value), one a line, sorted.
help_options() {
  "$1" --help | grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z-]*=?' | sed 's/^[ ,]//' | sort -u
}

for program in pakpeek pakdown; do
  # shellcheck source=/dev/null
  source "$dir/$program"
  exe=$pakpeek
  [ "$program" = pakdown ] && exe=$pakdown
  offered=$(complete_line "$program" - | grep -vx -- '--')
  listed=$(help_options "$exe")
  [ "$offered" = "$listed" ] || fail "$program: completion offers"$'\n'"$offered"$'\n'"--help lists"$'\n'"$listed"
done

# Values, after "--name=" (split at the '=') and after "--name VALUE".
[ "$(complete_line pakpeek --escape = "")" = $'always\nauto\nnever' ] || fail "pakpeek --escape="
[ "$(complete_line pakpeek --format = "")" = $'2\n3\nauto' ] || fail "pakpeek --format="
[ "$(complete_line pakpeek --recode al)" = "always" ] || fail "pakpeek --recode al"
[ "$(complete_line pakdown --type = "")" = $'2+\n2.2' ] || fail "pakdown --type="
[ "$(complete_line pakdown -t 2.)" = "2.2" ] || fail "pakdown -t 2."
# Every character set offered is one pakpeek takes.
sample=$(mktemp)
trap 'rm -f "$sample"' EXIT
printf '\003' >"$sample"
for set in $(complete_line pakpeek --charset = ""); do
  "$pakpeek" --charset="$set" "$sample" >/dev/null 2>&1 || fail "pakpeek refuses --charset=$set"
done
[ "$(complete_line pakpeek --charset = KOI)" = $'KOI8-R\nKOI8-U' ] || fail "pakpeek --charset=KOI"

[ "$failed" = 0 ] && echo "bash completion: every option and value checked"
exit "$failed"
