#!/usr/bin/env bash
# A clean stop closes the database: the browser host started on an empty data folder imports a
# small export, is stopped with SIGTERM, and leaves no write-ahead log behind (or an empty
# one); a second run finds the imported project.
#
#   stop_process.sh <quorvelin> <export.xer>
set -uo pipefail
quorvelin=$1
fixture=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QUORVELIN_SHELL=browser TMPDIR=$work/tmp XDG_DATA_HOME=$work/data
mkdir -p "$TMPDIR" "$XDG_DATA_HOME"
database=$XDG_DATA_HOME/com.quorvelin.desktop/quorvelin.db

start() {  # sets pid, port, key
  : >"$work/out"
  "$quorvelin" >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 100); do [[ -s $work/out ]] && break; sleep 0.1; done
  local line
  line=$(head -1 "$work/out")
  [[ $line =~ ^Quorvelin\ is\ ready\ at\ http://127\.0\.0\.1:([0-9]+)/\?key=([0-9a-f]+)$ ]] ||
    { echo "not ready: $line $(cat "$work/err")" >&2; exit 1; }
  port=${BASH_REMATCH[1]} key=${BASH_REMATCH[2]}
}

invoke() {  # command body-json: prints the reply body
  local body=$2
  exec 3<>/dev/tcp/127.0.0.1/"$port"
  printf 'POST /ipc/%s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nX-Quorvelin-Key: %s\r\nContent-Type: application/json\r\nContent-Length: %s\r\nConnection: close\r\n\r\n%s' \
    "$1" "$port" "$key" "${#body}" "$body" >&3
  sed '1,/^\r$/d' <&3
  exec 3<&-
}

stop() {  # signal
  kill -s "$1" "$pid"
  wait "$pid"
  local status=$?
  [[ $status -eq 0 ]] || { echo "$1 ended with status $status: $(cat "$work/err")" >&2; exit 1; }
}

start
reply=$(invoke import_project "{\"request\":{\"file_path\":\"$fixture\",\"project_index\":0}}")
[[ $reply == *'"project_id"'* ]] || { echo "import failed: $reply" >&2; exit 1; }
project_id=$(sed 's/.*"project_id":"\([^"]*\)".*/\1/' <<<"$reply")
# A small commit after the import's own checkpoint stays in the log until the database closes.
saved=$(invoke save_preference '{"request":{"preference_key":"theme","preference_value":"dark"}}')
[[ $saved != *'"error"'* ]] || { echo "save_preference failed: $saved" >&2; exit 1; }
[[ -s ${database}-wal ]] || { echo "the import left nothing in the log to test the stop with" >&2; exit 1; }
stop TERM
[[ ! -s ${database}-wal ]] || { echo "SIGTERM left a $(stat -c %s "${database}-wal")-byte log" >&2; exit 1; }

start
listed=$(invoke list_projects '{}')
stop INT
[[ $listed == *"$project_id"* ]] || { echo "the imported project is gone: $listed" >&2; exit 1; }
[[ ! -s ${database}-wal ]] || { echo "SIGINT left a log" >&2; exit 1; }
echo "stop process: passed"
