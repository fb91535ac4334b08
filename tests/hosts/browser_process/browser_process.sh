#!/usr/bin/env bash
# The browser host as a process: the exact ready line on QUORVELIN_PORT, the key and Host
# checks on the wire, status 0 on SIGTERM and SIGINT with the upload folder gone, the upload
# folder of a killed run removed at the next start (and nothing else), and status 101 when the
# database cannot be opened.
#
#   browser_process.sh <quorvelin>
set -uo pipefail
quorvelin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QUORVELIN_SHELL=browser TMPDIR=$work/tmp
mkdir -p "$TMPDIR" "$work/data"
failures=0 passed=0
check() { if "$@"; then passed=$((passed + 1)); else echo "FAIL: $*" >&2; failures=$((failures + 1)); fi; }

# Below the kernel's ephemeral range, so no outgoing connection of a parallel test holds it.
free_port() {
  local first_ephemeral
  read -r first_ephemeral _ </proc/sys/net/ipv4/ip_local_port_range
  for port in $(shuf -i 10000-$((first_ephemeral - 1)) -n 50); do
    (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null || { echo "$port"; return; }
  done
}

http_status() {  # port request-line host [extra header]
  exec 3<>/dev/tcp/127.0.0.1/"$1"
  printf '%s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n%s\r\n' "$2" "$3" "${4:-}" >&3
  head -1 <&3 | tr -d '\r' | cut -d' ' -f2
  exec 3<&-
}

stops_with() {  # signal
  local port pid line key
  port=$(free_port)
  # Files of this run alone: the shell opens (and empties) a background job's output only once
  # the job has started, so a file of an earlier run could still show that run's ready line.
  local out=$work/$1.out err=$work/$1.err
  QUORVELIN_PORT=$port XDG_DATA_HOME=$work/data "$quorvelin" >"$out" 2>"$err" &
  pid=$!
  for _ in $(seq 100); do [[ -s $out ]] && break; sleep 0.1; done
  line=$(head -1 "$out")
  key=${line##*key=}
  [[ $line =~ ^Quorvelin\ is\ ready\ at\ http://127\.0\.0\.1:$port/\?key=[0-9a-f]{64}$ ]] ||
    { echo "unexpected ready line: $line" >&2; cat "$err" >&2; kill "$pid"; return 1; }
  [[ $(http_status "$port" "GET /" "127.0.0.1:$port") == 403 ]] || { echo "page without key" >&2; return 1; }
  [[ $(http_status "$port" "GET /?key=$key" "127.0.0.1:$port") == 200 ]] || { echo "page with key" >&2; return 1; }
  [[ $(http_status "$port" "GET /?key=$key" "attacker.example:$port") == 403 ]] || { echo "foreign Host" >&2; return 1; }
  [[ $(ls "$TMPDIR" | wc -l) -eq 1 ]] || { echo "no upload folder while running" >&2; return 1; }
  kill -s "$1" "$pid"
  wait "$pid"
  local status=$?
  [[ $status -eq 0 ]] || { echo "$1 ended with status $status" >&2; return 1; }
  [[ -z $(ls "$TMPDIR") ]] || { echo "upload folder left behind after $1" >&2; return 1; }
}

check stops_with TERM
check stops_with INT

wait_ready() {  # file
  for _ in $(seq 100); do [[ -s $1 ]] && return; sleep 0.1; done
  return 1
}

stale_folders() {
  local temp=$work/stale pid
  mkdir -p "$temp"
  TMPDIR=$temp XDG_DATA_HOME=$work/data "$quorvelin" >"$work/stale.out" 2>&1 &
  pid=$!
  wait_ready "$work/stale.out" || { echo "first run not ready" >&2; return 1; }
  local killed
  killed=$(ls "$temp")
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
  [[ -d $temp/$killed ]] || { echo "a killed run left no folder to find" >&2; return 1; }
  # Not ours to remove: a live run's folder, a folder without a pid, another program's, and a
  # folder of the ended run that belongs to someone else.
  mkdir "$temp/quorvelin-uploads-$$-live1" "$temp/quorvelin-uploads-Ab12Cd" "$temp/unrelated"
  local kept=(quorvelin-uploads-$$-live1 quorvelin-uploads-Ab12Cd unrelated)
  if [[ $(id -u) -eq 0 ]]; then
    mkdir "$temp/quorvelin-uploads-$pid-other"
    chown 65534 "$temp/quorvelin-uploads-$pid-other"
    kept+=("quorvelin-uploads-$pid-other")
  fi
  : >"$work/stale.out"
  TMPDIR=$temp XDG_DATA_HOME=$work/data "$quorvelin" >"$work/stale.out" 2>&1 &
  pid=$!
  wait_ready "$work/stale.out" || { echo "second run not ready" >&2; return 1; }
  kill -TERM "$pid"
  wait "$pid"
  [[ ! -e $temp/$killed ]] || { echo "the killed run's folder is still there" >&2; return 1; }
  for name in "${kept[@]}"; do
    [[ -d $temp/$name ]] || { echo "$name was removed" >&2; return 1; }
  done
  [[ $(ls "$temp" | wc -l) -eq ${#kept[@]} ]] || { echo "left behind: $(ls "$temp")" >&2; return 1; }
}
check stale_folders

broken() {
  mkdir -p "$work/broken/com.quorvelin.desktop/quorvelin.db"
  XDG_DATA_HOME=$work/broken timeout 30 "$quorvelin" >"$work/broken.out" 2>"$work/broken.err"
  local status=$?
  [[ $status -eq 101 ]] || { echo "status $status, not 101" >&2; return 1; }
  [[ ! -s $work/broken.out ]] || { echo "ready line printed although set-up failed" >&2; return 1; }
  grep -q '^Failed to setup app: error encountered during setup hook: Failed to initialise database: ' "$work/broken.err"
}
check broken

echo "browser process: $passed passed, $failures failed"
[[ $failures -eq 0 ]]
