#!/usr/bin/env bash
# The benchmark script on tiny sizes, to keep it working; no timing targets
# are checked here.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib.sh
ensure_packages cmake g++ make hyperfine time xxd
bash bench/run.sh --tiny
