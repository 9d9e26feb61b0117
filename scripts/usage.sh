# Sourced by the scripts in scripts/: their usage is the "#   usage: " line of their own header
# and the "#          " lines after it, printed as it stands there, so help and header agree.
#   script_usage [STATUS]  prints it (standard output for status 0, --help; standard error
#                          otherwise) and exits with STATUS (default 2, a usage error)
#   script_help_or_usage ARGS...  exits 0 with the usage when ARGS is -h or --help
script_usage() {
  local status=${1:-2} fd=2
  [ "$status" = 0 ] && fd=1
  awk '/^#   usage: / { on = 1; sub(/^#   /, ""); print; next }
       on && /^#          / { sub(/^#   /, ""); print; next }
       { on = 0 }' "$0" >&"$fd"
  exit "$status"
}
script_help_or_usage() {
  case "${1:-}" in -h | --help) script_usage 0 ;; esac
}
