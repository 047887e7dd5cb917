# shellcheck shell=bash
# Shared by the CI stages: install Debian packages that are missing.
# Usage: ensure_packages pkg...   (runs apt-get update once, when needed)
ensure_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ -z "${PAK_APT_UPDATED:-}" ]; then
    apt-get update -qq
    export PAK_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}
