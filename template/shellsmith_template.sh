#!/usr/bin/env bash
# ==============================================================================
# Script Name: script_name.sh
# Description: 一句話說明這個腳本做什麼。
# Usage:       ./script_name.sh [-n|--dry-run] [-v|--verbose] [-h|--help] <target>
# Requirements: bash 4+, 其他需要的外部命令 (例如 rsync、curl)
# ==============================================================================

set -Eeuo pipefail

SCRIPT_NAME="$(basename "${BASH_SOURCE[0]}")"
readonly SCRIPT_NAME
readonly REQUIRED_COMMANDS=()

DRY_RUN=0
VERBOSE=0
TMP_DIR=""

# ---- 記錄 --------------------------------------------------------------------
log_info()  { printf '[%s] INFO  %s\n' "$(date '+%F %T')" "$*" >&2; }
log_warn()  { printf '[%s] WARN  %s\n' "$(date '+%F %T')" "$*" >&2; }
log_error() { printf '[%s] ERROR %s\n' "$(date '+%F %T')" "$*" >&2; }
log_debug() { if (( VERBOSE )); then printf '[%s] DEBUG %s\n' "$(date '+%F %T')" "$*" >&2; fi; }

die() {
  log_error "$*"
  exit 1
}

# ---- 清理與錯誤處理 ----------------------------------------------------------
cleanup() {
  if [[ -n "$TMP_DIR" && -d "$TMP_DIR" ]]; then
    rm -rf -- "$TMP_DIR"
  fi
}

on_error() {
  local status=$?
  log_error "第 ${BASH_LINENO[0]} 行的命令失敗 (結束碼 ${status})"
  exit "$status"
}

trap cleanup EXIT
trap on_error ERR
trap 'log_warn "已中斷"; exit 130' INT TERM

# ---- 說明 --------------------------------------------------------------------
usage() {
  cat <<USAGE
用法: ${SCRIPT_NAME} [選項] <target>

說明:
  一段說明這個腳本做什麼、會修改哪些檔案。

選項:
  -n, --dry-run   只印出將執行的動作，不做任何修改
  -v, --verbose   顯示除錯訊息
  -h, --help      顯示這段說明

範例:
  ${SCRIPT_NAME} --dry-run ./data
USAGE
}

# ---- 檢查 --------------------------------------------------------------------
require_commands() {
  local cmd
  for cmd in "${REQUIRED_COMMANDS[@]}"; do
    command -v "$cmd" >/dev/null 2>&1 || die "找不到必要的命令：${cmd}"
  done
}

# 會修改檔案的命令一律經過這裡，--dry-run 時只印出命令。
run() {
  if (( DRY_RUN )); then
    { printf '[dry-run]'; printf ' %q' "$@"; printf '\n'; } >&2
  else
    log_debug "執行：$*"
    "$@"
  fi
}

# ---- 參數 --------------------------------------------------------------------
TARGET=""

parse_args() {
  while (( $# > 0 )); do
    case "$1" in
      -n|--dry-run) DRY_RUN=1 ;;
      -v|--verbose) VERBOSE=1 ;;
      -h|--help) usage; exit 0 ;;
      --) shift; break ;;
      -*) log_error "未知的選項：$1"; usage >&2; exit 2 ;;
      *) break ;;
    esac
    shift
  done
  if (( $# != 1 )); then
    usage >&2
    exit 2
  fi
  TARGET="$1"
}

# ---- 主要流程 ----------------------------------------------------------------
main() {
  parse_args "$@"
  require_commands
  TMP_DIR="$(mktemp -d)"

  [[ -e "$TARGET" ]] || die "目標不存在：${TARGET}"
  log_info "開始處理：${TARGET}"

  # TODO: 在這裡實作腳本的功能，修改檔案的命令以 run 執行。
  run touch -- "${TMP_DIR}/placeholder"

  log_info "完成"
}

main "$@"
