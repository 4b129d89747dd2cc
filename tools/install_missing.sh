# Sourced by run.sh, tests/run.sh and bench/run.sh: install_missing <who> <group...> installs the Debian
# packages of those groups of tools/packages.sh that are not installed yet, as root or through sudo.

source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"

install_missing() {
  local who=$1
  shift
  local wanted=() missing=() group package
  for group in "$@"; do
    local -n list="packages_$group"
    wanted+=("${list[@]}")
    unset -n list
  done
  for package in "${wanted[@]}"; do
    [[ " ${missing[*]} " == *" $package "* ]] && continue
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$package")
  done
  [ "${#missing[@]}" -gt 0 ] || return 0
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "$who: needs root to install: ${missing[*]}" >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}
