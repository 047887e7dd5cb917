#!/usr/bin/env bash
# Benchmark of pakpeek and pakdown against the plain tools that move the same
# bytes (cat, xxd, cp).
#
#   bench/run.sh [--tiny] [--runs N] [--dir DIR] [--keep] [--programs DIR] [--shell] [--only batch]
#
# Builds in Release into build-bench, writes the packets with pakgen into a
# scratch folder (under DIR, default /tmp; removed at the end unless --keep),
# checks that both programs read every packet to its end, then times with
# hyperfine (median of several runs) and prints each ratio beside its target:
#
#   pakpeek text    vs cat text     (both into a pipe that is read and dropped)
#   pakpeek binary  vs xxd binary   (the same)
#   pakpeek --check text and binary vs cat of the packet, both into /dev/null
#   pakpeek --json text and binary vs the plain dump of the same packet
#   pakpeek --redact=out.3bt text.3bt (the masked copy) vs cp text.3bt out.cp
#   pakpeek --recode=always vs pakpeek, on the text packet and on the same
#                   messages in CP866 (cyrillic), both under LC_ALL=C.UTF-8:
#                   the dump recoded as for a terminal against the raw dump
#   pakdown text    (synced, as it runs by default) vs cat of its input plus
#                   dd conv=fsync of a file of its output's size (its floor
#                   with the sync)
#   pakdown --no-sync text  vs cp text, and vs cat of its input plus cp of a
#                   file of its output's size (its floor without a sync);
#                   pakdown --no-sync binary the same
#   tiny: CPU time (user + system) per chunk of each program
#   peak resident memory of both programs on the 20 MB and 1 GB text packets,
#   and of pakpeek --check and --json
#   the 1 GB / 20 MB time ratio of both programs
#   pakpeek on type 2 packets (pakdown -t 2+ output): the dump of the output
#                   of the 100 MB text packet vs the dump of that type 3
#                   input (both into a pipe), --check of it vs cat of it into
#                   /dev/null, and the peak resident memory of the dump and
#                   of --check on the outputs of the 20 MB and 200 MB text
#                   packets
#   pakdown's batch form over 10,000 packets of about 2 KB (median 2.2 KB):
#   one batch run against a shell loop of single runs over the same files,
#   the batch against itself with --no-sync, the same two ratios for the
#   batch as a cron job runs it (--archive into a folder beside the inbound
#   and --log; the inputs are put back before each run, outside its time),
#   and its peak resident memory for 10 and for all 10,000 inputs
#
# Full sizes: 200 MB of each kind (cyrillic too), and 20 MB and 1 GB text for the scaling.
# --tiny uses a few hundred KB, 50 packets for the batch, and one run each,
# so that CI stays quick. The
# script fails only when a program fails or miscounts, never on a target.
# --only batch makes and times only the batch form's packets (with --tiny
# too): its figures in a few minutes rather than the whole run.
# --programs times the pakpeek and pakdown found in DIR instead of the ones
# just built (to compare two versions with the same packets and script); a
# pakdown without --no-sync is run without it, as it never syncs. Apart
# from the synced pakdown text figure, every pakdown figure is of runs
# with --no-sync, so that they measure the program and not the disk. The
# sync figure is worth something only on a disk: under DIR on a tmpfs a
# sync costs nothing.
#
# Each command is started by hyperfine itself (no shell), with its standard
# output in a pipe that hyperfine reads and drops, so a time is the
# program's own. --shell times shell pipelines instead ("prog | cat
# >/dev/null"): hyperfine subtracts only the start of the shell, so each
# time then also holds the start of the program and of a second cat (a few
# milliseconds), which weighs on the 20 MB runs of the scaling figure.
# Needs hyperfine, /usr/bin/time (GNU time) and xxd.
set -euo pipefail
# A program that fails inside $(...), as in the CPU and memory figures, ends
# the script too.
shopt -s inherit_errexit

root="$(cd "$(dirname "$0")/.." && pwd)"
tiny=0
runs=""
base="${TMPDIR:-/tmp}"
keep=0
programs=""
shell=0
only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --tiny) tiny=1 ;;
    --runs) runs="$2"; shift ;;
    --dir) base="$2"; shift ;;
    --keep) keep=1 ;;
    --programs) programs="$(cd "$2" && pwd)"; shift ;;
    --shell) shell=1 ;;
    --only)
      only="$2"
      [ "$only" = batch ] || { echo "bench/run.sh: --only takes batch" >&2; exit 2; }
      shift
      ;;
    *) echo "usage: bench/run.sh [--tiny] [--runs N] [--dir DIR] [--keep] [--programs DIR] [--shell] [--only batch]" >&2; exit 2 ;;
  esac
  shift
done

if [ "$tiny" = 1 ]; then
  main_size=300K small_size=20K large_size=1M half_size=150K runs="${runs:-1}" warmup=0 small_runs="${runs}"
  batch_packets=50 batch_runs=1
else
  main_size=200M small_size=20M large_size=1G half_size=100M runs="${runs:-7}" warmup=1 small_runs=$((runs * 2))
  # The loop of single runs takes about a minute a round.
  batch_packets=10000 batch_runs=3
fi

for tool in hyperfine xxd /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

echo "== $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo "no git"), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== build (Release) in build-bench"
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$root/build-bench" -j "$(nproc)" --target pakgen pakpeek pakdown >/dev/null
bin="$root/build-bench"
pakgen="$bin/bench/pakgen"
pakpeek="${programs:-$bin/pakpeek}/pakpeek"
pakdown="${programs:-$bin/pakdown}/pakdown"
echo "programs: $pakpeek $pakdown"
# pakdown without the syncs: --no-sync, where it has that option.
if "$pakdown" --help | grep -q -- --no-sync; then nosync="$pakdown --no-sync"; else nosync="$pakdown"; fi
to_address='fidonet#2:250/0'

scratch="$(mktemp -d "$base/pakbench.XXXXXX")"
if [ "$keep" = 0 ]; then trap 'rm -rf "$scratch"' EXIT; else echo "packets kept in $scratch"; fi
cd "$scratch"

echo "== packets (in $scratch)"
declare -A messages chunks
make_packet() {  # name kind size seed
  local line
  line="$("$pakgen" "$2" "$3" "$4" "$1.3bt")"
  read -r _ "messages[$1]" _ "chunks[$1]" _ _ <<<"$line"
  printf '%-8s %-6s %6s  %s\n' "$1" "$2" "$3" "$line"
}
if [ "$only" != batch ]; then
  make_packet text text "$main_size" 1
  make_packet binary binary "$main_size" 2
  make_packet cyrillic cyrillic "$main_size" 6
  make_packet tiny tiny "$main_size" 3
  make_packet small text "$small_size" 4
  make_packet large text "$large_size" 5
  make_packet half text "$half_size" 7
fi
mkdir inbound
printf '%-8s %-6s %6s  %s\n' inbound text 2K "$("$pakgen" text 2K 6 inbound "$batch_packets")"

if [ "$only" != batch ]; then
  echo "== both programs read every packet to its end"
  for p in text cyrillic binary tiny small large half; do
    out="$("$pakpeek" "$p.3bt" | tail -c 200)" || { echo "bench: pakpeek failed on $p" >&2; exit 1; }
    case "$out" in
      *"\"Processed\" ${messages[$p]} msgs"*) ;;
      *) echo "bench: pakpeek did not process ${messages[$p]} messages of $p: $out" >&2; exit 1 ;;
    esac
    out="$("$pakdown" "$p.3bt" out.pkt "$to_address" | tail -c 200)" || { echo "bench: pakdown failed on $p" >&2; exit 1; }
    case "$out" in
      *"Converted ${messages[$p]} msgs"*) ;;
      *) echo "bench: pakdown did not convert ${messages[$p]} messages of $p: $out" >&2; exit 1 ;;
    esac
  done
  echo "ok"
fi

# The median wall time of each command, in seconds, one per line, in the
# order given. The commands are timed side by side: each round has hyperfine
# time every command once (the order turned round every other round), so
# that a change in the machine's load falls on all of them alike.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
medians() {  # rounds command...
  local n="$1" round c prep=()
  shift
  # $prepare, when set, runs before each timed command (outside its time;
  # hyperfine starts it as it starts the commands).
  [ -n "${prepare:-}" ] && prep=(--prepare "$prepare")
  local count=$# commands=("$@")
  : >rounds.txt
  for ((round = 0; round < n; round++)); do
    local order=()
    for ((c = 0; c < count; c++)); do order+=($((round % 2 ? count - 1 - c : c))); done
    local args=()
    for c in "${order[@]}"; do args+=("${commands[c]}"); done
    hyperfine "${timing[@]}" "${prep[@]}" --style none --warmup "$((round == 0 ? warmup : 0))" --runs 1 --export-csv times.csv "${args[@]}" \
      >/dev/null 2>hyperfine.log || { cat hyperfine.log >&2; return 1; }
    # command,mean,stddev,median,user,system,min,max: the median is the fifth field from the end
    tail -n +2 times.csv | awk -F, '{ print $(NF-4) }' | paste -d' ' <(printf '%s\n' "${order[@]}") - >>rounds.txt
  done
  for ((c = 0; c < count; c++)); do awk -v c="$c" '$1 == c { print $2 }' rounds.txt | median; done
}

# ratio a b: a / b with two decimals
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }
# verdict value op target: "ok" or "MISSED"
verdict() { awk -v v="$1" -v t="$3" -v op="$2" 'BEGIN {
  if (op == "in") { split(t, r, "-"); ok = v >= r[1] && v <= r[2] }
  else ok = (op == "<=") ? v <= t : (op == ">=") ? v >= t : (op == "<") ? v < t : 0
  print ok ? "ok" : "MISSED" }'; }
report() {  # label value unit op target
  printf '%-50s %10s %-3s  target %s %s %s  %s\n' "$1" "$2" "$3" "$4" "$5" "$3" "$(verdict "$2" "$4" "$5")"
}
ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1000 }'; }

# Peak resident memory in MiB, from GNU time's verbose report.
peak_rss() {  # command...
  /usr/bin/time -v -o rss.txt "$@" | cat >/dev/null
  awk -F: '/Maximum resident set size/ { printf "%.2f", $2 / 1024 }' rss.txt
}

if [ "$only" = batch ]; then
  echo "== timing (median of $batch_runs rounds)"
else
  echo "== timing (median of $runs rounds; $small_runs for the 20 MB and 1 GB pair; $([ "$shell" = 1 ] && echo "shell pipelines" || echo "programs started directly, output into a pipe"))"
fi
if [ "$shell" = 1 ]; then
  timing=()
  piped() { printf '%s | cat >/dev/null' "$1"; }
  quiet() { printf '%s >/dev/null' "$1"; }
else
  timing=(-N --output=pipe)
  piped() { printf '%s' "$1"; }
  quiet() { printf '%s' "$1"; }
fi
if [ "$only" != batch ]; then
  mapfile -t t < <(medians "$runs" "$(piped "$pakpeek text.3bt")" "$(piped "cat text.3bt")")
  peek_text="${t[0]}" cat_text="${t[1]}"
  mapfile -t t < <(medians "$runs" "$(piped "$pakpeek binary.3bt")" "$(piped "xxd binary.3bt")")
  peek_binary="${t[0]}" xxd_binary="${t[1]}"
  # The modes for scripts: --check against reading the packet into /dev/null,
  # --json against the plain dump (both into the pipe).
  saved_timing=("${timing[@]}")
  if [ "$shell" = 1 ]; then timing=(); else timing=(-N --output=null); fi
  mapfile -t t < <(medians "$runs" "$(quiet "$pakpeek --check text.3bt")" "$(quiet "cat text.3bt")" \
    "$(quiet "$pakpeek --check binary.3bt")" "$(quiet "cat binary.3bt")")
  check_text="${t[0]}" catnull_text="${t[1]}" check_binary="${t[2]}" catnull_binary="${t[3]}"
  timing=("${saved_timing[@]}")
  mapfile -t t < <(medians "$runs" "$(piped "$pakpeek --json text.3bt")" "$(piped "$pakpeek text.3bt")" \
    "$(piped "$pakpeek --json binary.3bt")" "$(piped "$pakpeek binary.3bt")")
  json_text="${t[0]}" dump_text="${t[1]}" json_binary="${t[2]}" dump_binary="${t[3]}"
  # Recoding, as on a UTF-8 terminal but into the pipe: each packet recoded
  # against its raw dump in the same rounds. A pakpeek without --recode (an
  # older one, by --programs) has no such figure.
  recode=0
  if "$pakpeek" --recode=always --help >/dev/null 2>&1; then
    recode=1
    utf8="env LC_ALL=C.UTF-8 $pakpeek"
    mapfile -t t < <(medians "$runs" "$(piped "$utf8 --recode=always text.3bt")" "$(piped "$utf8 text.3bt")" \
      "$(piped "$utf8 --recode=always cyrillic.3bt")" "$(piped "$utf8 cyrillic.3bt")")
    recode_text="${t[0]}" raw_text="${t[1]}" recode_cyrillic="${t[2]}" raw_cyrillic="${t[3]}"
  fi
  # The floor of pakdown: reading its input (cat) and writing a file of its
  # output's size (cp of a copy of that output); with the sync, writing it
  # with dd conv=fsync instead, which syncs it before dd ends.
  "$pakdown" text.3bt text.pkt "$to_address" >/dev/null
  "$pakdown" binary.3bt binary.pkt "$to_address" >/dev/null
  mapfile -t t < <(medians "$runs" "$(quiet "$nosync text.3bt out.pkt '$to_address'")" "cp text.3bt out.cp" \
    "$(piped "cat text.3bt")" "cp text.pkt out.cp" "$(quiet "$pakdown text.3bt out.pkt '$to_address'")" \
    "dd if=text.pkt of=out.dd bs=1M conv=fsync status=none")
  down_text="${t[0]}" cp_text="${t[1]}" cat_input="${t[2]}" cp_output="${t[3]}" synced_text="${t[4]}" dd_output="${t[5]}"
  floor_text="$(awk -v a="$cat_input" -v b="$cp_output" 'BEGIN { print a + b }')"
  floor_synced="$(awk -v a="$cat_input" -v b="$dd_output" 'BEGIN { print a + b }')"
  mapfile -t t < <(medians "$runs" "$(quiet "$nosync binary.3bt out.pkt '$to_address'")" \
    "$(piped "cat binary.3bt")" "cp binary.pkt out.cp")
  down_binary="${t[0]}"
  floor_binary="$(awk -v a="${t[1]}" -v b="${t[2]}" 'BEGIN { print a + b }')"
  rm -f out.pkt out.cp out.dd text.pkt binary.pkt
  # pakpeek --redact writes a masked copy of the text packet, against cp of
  # it; a pakpeek without --redact (an older one, by --programs) has no such
  # figure.
  redact=0
  if "$pakpeek" --help | grep -q -- --redact; then
    redact=1
    mapfile -t t < <(medians "$runs" "$(quiet "$pakpeek --redact=out.3bt text.3bt")" "cp text.3bt out.cp")
    redact_text="${t[0]}" cp_redact="${t[1]}"
    rm -f out.3bt out.cp
  fi
  mapfile -t t < <(medians "$small_runs" "$(piped "$pakpeek small.3bt")" "$(piped "$pakpeek large.3bt")")
  peek_small="${t[0]}" peek_large="${t[1]}"
  # Each packet has an output of its own: pakdown removes the old output first,
  # and that should be the one of the same size.
  mapfile -t t < <(medians "$small_runs" "$(quiet "$nosync small.3bt small.pkt '$to_address'")" \
    "$(quiet "$nosync large.3bt large.pkt '$to_address'")")
  down_small="${t[0]}" down_large="${t[1]}"
  rm -f small.pkt large.pkt

  # Type 2 packets, as pakdown writes them with the 2+ header: the dump of
  # one against the dump of its type 3 input, --check of it against reading
  # it, and the memory of both on the outputs of the 20 MB and 200 MB
  # packets. A pakpeek that reads no type 2 packet (an older one, by
  # --programs) has no such figures.
  type2=0
  if "$pakpeek" --format=2 --help >/dev/null 2>&1; then
    type2=1
    for p in half small text; do $nosync -q -t 2+ "$p.3bt" "$p.pkt" "$to_address" || exit 1; done
    mapfile -t t < <(medians "$runs" "$(piped "$pakpeek half.pkt")" "$(piped "$pakpeek half.3bt")")
    t2_dump="${t[0]}" t2_input_dump="${t[1]}"
    saved_timing=("${timing[@]}")
    if [ "$shell" = 1 ]; then timing=(); else timing=(-N --output=null); fi
    mapfile -t t < <(medians "$runs" "$(quiet "$pakpeek --check half.pkt")" "$(quiet "cat half.pkt")")
    t2_check="${t[0]}" t2_cat="${t[1]}"
    timing=("${saved_timing[@]}")
    t2_rss_small="$(peak_rss "$pakpeek" small.pkt)"
    t2_rss_main="$(peak_rss "$pakpeek" text.pkt)"
    t2_check_rss_small="$(peak_rss "$pakpeek" --check small.pkt)"
    t2_check_rss_main="$(peak_rss "$pakpeek" --check text.pkt)"
    rm -f half.pkt small.pkt text.pkt
  fi

  # CPU time (user + system) of one program run, in seconds: the median of
  # the runs. Standard output goes into a pipe that is read and dropped.
  cpu_seconds() {  # command...
    local i
    for ((i = 0; i < runs; i++)); do
      /usr/bin/time -f '%U %S' -o cpu.txt "$@" | cat >/dev/null
      awk '{ print $1 + $2 }' cpu.txt
    done | median
  }
  peek_tiny_cpu="$(cpu_seconds "$pakpeek" tiny.3bt)"
  # shellcheck disable=SC2086 # $nosync is the program and its option, split on purpose
  down_tiny_cpu="$(cpu_seconds $nosync tiny.3bt out.pkt "$to_address")"
  rm -f out.pkt

  peek_rss_small="$(peak_rss "$pakpeek" small.3bt)"
  peek_rss_large="$(peak_rss "$pakpeek" large.3bt)"
  # shellcheck disable=SC2086 # as above
  down_rss_small="$(peak_rss $nosync small.3bt out.pkt "$to_address")"
  # shellcheck disable=SC2086 # as above
  down_rss_large="$(peak_rss $nosync large.3bt out.pkt "$to_address")"
  check_rss_small="$(peak_rss "$pakpeek" --check small.3bt)"
  check_rss_large="$(peak_rss "$pakpeek" --check large.3bt)"
  json_rss_small="$(peak_rss "$pakpeek" --json small.3bt)"
  json_rss_large="$(peak_rss "$pakpeek" --json large.3bt)"
  rm -f out.pkt
fi

# The batch form. Each timed run writes into a fresh out/; the loop is the
# one a sysop would write, one process for each packet.
batch_form=0
if "$pakdown" --help | grep -q -- --output-dir; then
  batch_form=1
  printf 'exec "%s" -q -d out -a "%s" "$@" inbound/*.3bt\n' "$pakdown" "$to_address" >batch.sh
  # shellcheck disable=SC2016 # the loop's own variables, expanded when it runs
  printf 'for f in inbound/*.3bt; do\n  "%s" "$f" "out/$(basename "$f" .3bt).pkt" "%s" >/dev/null || exit 1\ndone\n' \
    "$pakdown" "$to_address" >loop.sh
  mkdir out
  bash batch.sh
  [ "$(find out -name '*.pkt' | wc -l)" = "$batch_packets" ] || { echo "bench: the batch did not convert every packet" >&2; exit 1; }
  mapfile -t t < <(prepare="bash -c 'rm -rf out && mkdir out'" medians "$batch_runs" "bash batch.sh" "bash batch.sh --no-sync" "bash loop.sh")
  batch_sync="${t[0]}" batch_nosync="${t[1]}" batch_loop="${t[2]}"
  rm -rf out && mkdir out
  # As a cron job runs it: each converted input moved into kept/ and a line
  # for it in the log. The inputs go, so each run starts from a copy.
  batch_archive=0
  if "$pakdown" --help | grep -q -- --archive; then
    batch_archive=1
    cp -a inbound pristine
    printf 'exec "%s" -q -d out -a "%s" --archive=kept --log=batch.log "$@" inbound/*.3bt\n' "$pakdown" "$to_address" >archive.sh
    mapfile -t t < <(prepare="bash -c 'rm -rf out kept inbound batch.log && mkdir out kept && cp -a pristine inbound'" \
      medians "$batch_runs" "bash archive.sh" "bash archive.sh --no-sync")
    archive_sync="${t[0]}" archive_nosync="${t[1]}"
    [ "$(find kept -name '*.3bt' | wc -l)" = "$batch_packets" ] || { echo "bench: the batch did not archive every packet" >&2; exit 1; }
    [ "$(wc -l <batch.log)" = "$batch_packets" ] || { echo "bench: the batch did not log every packet" >&2; exit 1; }
    rm -rf out kept inbound batch.log && mkdir out && mv pristine inbound
  fi
  # The program itself is measured, started with the names (not the shell
  # that would expand them, whose own peak the figure would hold).
  mapfile -t inputs < <(find inbound -name '*.3bt' | sort)
  batch_rss_few="$(peak_rss "$pakdown" -q --no-sync -d out -a "$to_address" "${inputs[@]:0:10}")"
  rm -rf out && mkdir out
  batch_rss_all="$(peak_rss "$pakdown" -q --no-sync -d out -a "$to_address" "${inputs[@]}")"
  rm -rf out
fi

if [ "$only" != batch ]; then
  echo "== times"
  printf '%-32s %s\n' "pakpeek text" "$(ms "$peek_text")" "cat text" "$(ms "$cat_text")" \
    "pakpeek binary" "$(ms "$peek_binary")" "xxd binary" "$(ms "$xxd_binary")" \
    "pakdown text (synced)" "$(ms "$synced_text")" "cat text + dd fsync its output" "$(ms "$floor_synced")" \
    "pakdown --no-sync text" "$(ms "$down_text")" "cp text" "$(ms "$cp_text")" \
    "cat text + cp its output" "$(ms "$floor_text")" \
    "pakdown --no-sync binary" "$(ms "$down_binary")" "cat binary + cp its output" "$(ms "$floor_binary")" \
    "pakpeek text $small_size" "$(ms "$peek_small")" "pakpeek text $large_size" "$(ms "$peek_large")" \
    "pakdown text $small_size" "$(ms "$down_small")" "pakdown text $large_size" "$(ms "$down_large")" \
    "pakpeek tiny (CPU)" "$(ms "$peek_tiny_cpu")" "pakdown tiny (CPU)" "$(ms "$down_tiny_cpu")" \
    "pakpeek --check text" "$(ms "$check_text")" "cat text >/dev/null" "$(ms "$catnull_text")" \
    "pakpeek --check binary" "$(ms "$check_binary")" "cat binary >/dev/null" "$(ms "$catnull_binary")" \
    "pakpeek --json text" "$(ms "$json_text")" "pakpeek text (same round)" "$(ms "$dump_text")" \
    "pakpeek --json binary" "$(ms "$json_binary")" "pakpeek binary (same round)" "$(ms "$dump_binary")"

  if [ "$redact" = 1 ]; then
    printf '%-32s %s\n' "pakpeek --redact=out.3bt text.3bt" "$(ms "$redact_text")" "cp text.3bt (same rounds)" "$(ms "$cp_redact")"
  fi
  if [ "$recode" = 1 ]; then
    printf '%-28s %s\n' "pakpeek --recode text" "$(ms "$recode_text")" "pakpeek text (same rounds)" "$(ms "$raw_text")" \
      "pakpeek --recode cyrillic" "$(ms "$recode_cyrillic")" "pakpeek cyrillic" "$(ms "$raw_cyrillic")"
  fi
fi

per_chunk() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.1f", s * 1e9 / n }'; }
diff_mib() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; if (d < 0) d = -d; printf "%.2f", d }'; }

echo "== ratios and targets (load average now $(cut -d' ' -f1-3 /proc/loadavg))"
[ "$tiny" = 1 ] && echo "(tiny sizes and one run: these figures only show that the script works)"
if [ "$only" != batch ]; then
  report "pakpeek text / cat" "$(ratio "$peek_text" "$cat_text")" "x" "<=" 2
  report "xxd / pakpeek binary" "$(ratio "$xxd_binary" "$peek_binary")" "x" ">=" 20
  if [ "$recode" = 1 ]; then
    report "pakpeek --recode=always / raw, text" "$(ratio "$recode_text" "$raw_text")" "x" "<=" 2
    report "pakpeek --recode=always / raw, cyrillic" "$(ratio "$recode_cyrillic" "$raw_cyrillic")" "x" "<=" 2
  fi
  report "pakdown text / (cat input + dd fsync output)" "$(ratio "$synced_text" "$floor_synced")" "x" "<=" 1.3
  report "pakdown --no-sync text / cp" "$(ratio "$down_text" "$cp_text")" "x" "<=" 2
  report "pakdown --no-sync text / (cat input + cp output)" "$(ratio "$down_text" "$floor_text")" "x" "<=" 1.3
  printf '%-50s %10s %-3s\n' "pakdown --no-sync binary / (cat + cp output)" "$(ratio "$down_binary" "$floor_binary")" "x"
  report "pakpeek tiny CPU per chunk (${chunks[tiny]} chunks)" "$(per_chunk "$peek_tiny_cpu" "${chunks[tiny]}")" "ns" "<=" 50
  report "pakdown tiny CPU per chunk (${chunks[tiny]} chunks)" "$(per_chunk "$down_tiny_cpu" "${chunks[tiny]}")" "ns" "<=" 50
  report "pakpeek peak RSS, text $small_size" "$peek_rss_small" "MiB" "<" 4
  report "pakpeek peak RSS, text $large_size" "$peek_rss_large" "MiB" "<" 4
  report "pakpeek RSS difference $large_size - $small_size" "$(diff_mib "$peek_rss_large" "$peek_rss_small")" "MiB" "<=" 0.5
  report "pakdown peak RSS, text $small_size" "$down_rss_small" "MiB" "<" 4
  report "pakdown peak RSS, text $large_size" "$down_rss_large" "MiB" "<" 4
  report "pakdown RSS difference $large_size - $small_size" "$(diff_mib "$down_rss_large" "$down_rss_small")" "MiB" "<=" 0.5
  report "pakpeek --check text / cat text >/dev/null" "$(ratio "$check_text" "$catnull_text")" "x" "<=" 1.2
  report "pakpeek --check binary / cat binary >/dev/null" "$(ratio "$check_binary" "$catnull_binary")" "x" "<=" 1.2
  report "pakpeek --json text / pakpeek text" "$(ratio "$json_text" "$dump_text")" "x" "<=" 1.5
  report "pakpeek --json binary / pakpeek binary" "$(ratio "$json_binary" "$dump_binary")" "x" "<=" 1.5
  if [ "$redact" = 1 ]; then
    report "pakpeek --redact=out.3bt text.3bt / cp text.3bt" "$(ratio "$redact_text" "$cp_redact")" "x" "<=" 2
  fi
  report "pakpeek --check RSS difference $large_size - $small_size" "$(diff_mib "$check_rss_large" "$check_rss_small")" "MiB" "<=" 0.5
  report "pakpeek --json RSS difference $large_size - $small_size" "$(diff_mib "$json_rss_large" "$json_rss_small")" "MiB" "<=" 0.5
  report "pakpeek time $large_size / $small_size" "$(ratio "$peek_large" "$peek_small")" "x" "in" 45-55
  report "pakdown time $large_size / $small_size" "$(ratio "$down_large" "$down_small")" "x" "in" 45-55
  if [ "$type2" = 1 ]; then
    printf '%-28s %s\n' "pakpeek 2+ output $half_size" "$(ms "$t2_dump")" "pakpeek its input" "$(ms "$t2_input_dump")" \
      "pakpeek --check 2+ output" "$(ms "$t2_check")" "cat 2+ output >/dev/null" "$(ms "$t2_cat")"
    report "pakpeek 2+ output / pakpeek its input, $half_size" "$(ratio "$t2_dump" "$t2_input_dump")" "x" "<=" 1.3
    report "pakpeek --check 2+ output / cat >/dev/null" "$(ratio "$t2_check" "$t2_cat")" "x" "<=" 1.3
    report "pakpeek 2+ RSS difference $main_size - $small_size" "$(diff_mib "$t2_rss_main" "$t2_rss_small")" "MiB" "<=" 0.5
    report "pakpeek --check 2+ RSS difference $main_size - $small_size" \
      "$(diff_mib "$t2_check_rss_main" "$t2_check_rss_small")" "MiB" "<=" 0.5
  else
    echo "(no type 2 reading in $pakpeek: its figures are left out)"
  fi
fi
if [ "$batch_form" = 1 ]; then
  printf '%-28s %s\n' "batch of $batch_packets packets" "$(ms "$batch_sync")" \
    "the same with --no-sync" "$(ms "$batch_nosync")" "a loop of single runs" "$(ms "$batch_loop")"
  report "loop of single runs / batch ($batch_packets)" "$(ratio "$batch_loop" "$batch_sync")" "x" ">=" 20
  report "batch / batch --no-sync ($batch_packets)" "$(ratio "$batch_sync" "$batch_nosync")" "x" "<=" 2
  if [ "$batch_archive" = 1 ]; then
    printf '%-28s %s\n' "with --archive --log" "$(ms "$archive_sync")" "the same with --no-sync" "$(ms "$archive_nosync")"
    report "loop of single runs / batch --archive --log" "$(ratio "$batch_loop" "$archive_sync")" "x" ">=" 20
    report "batch / --no-sync, both --archive --log" "$(ratio "$archive_sync" "$archive_nosync")" "x" "<=" 2
  fi
  report "pakdown batch peak RSS, 10 inputs" "$batch_rss_few" "MiB" "<" 4
  report "pakdown batch peak RSS, $batch_packets inputs" "$batch_rss_all" "MiB" "<" 4
  report "pakdown batch RSS difference $batch_packets - 10" "$(diff_mib "$batch_rss_all" "$batch_rss_few")" "MiB" "<=" 0.5
else
  echo "(no batch form in $pakdown: its figures are left out)"
fi
