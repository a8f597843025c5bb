#!/usr/bin/env bash
# Requests per second of a trivial keep-alive handler on our HTTP server,
# measured with wrk on loopback in the same run as nginx serving a small
# static file; both servers are pinned to one core, wrk runs on others.
#
#   bench/http_server_bench.sh [build-dir] [seconds-per-round] [rounds]
#
# Installs Debian's nginx and wrk packages when they are missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${LUMORA_BUILD_DIR:-$root/build}}
seconds=${2:-10}
# Rounds alternate between the two servers so that drift in the machine's
# load affects both alike; the best round of each is reported.
rounds=${3:-3}
server_core=0
client_cores=1-4
connections=50
threads=4

missing=()
command -v wrk >/dev/null || missing+=(wrk)
[ -x /usr/sbin/nginx ] || missing+=(nginx)
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd=sudo
  $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake --build "$build" --target http_bench_server >/dev/null
server_bin="$build/bench/http_bench_server"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_for() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/hello.txt" && return 0
    sleep 0.05
  done
  echo "server on port $1 did not start" >&2
  return 1
}

# wrk's "Requests/sec:" figure.
measure() {
  taskset -c "$client_cores" wrk -t"$threads" -c"$connections" -d"${seconds}s" "http://127.0.0.1:$1/hello.txt" |
    tee "$work/wrk-$1.txt" | awk '/^Requests\/sec:/ {print $2}'
}

ours_port=$(free_port)
taskset -c "$server_core" "$server_bin" "127.0.0.1:$ours_port" 2>"$work/logs-ours.txt" &
pids+=($!)

nginx_port=$(free_port)
mkdir -p "$work/root" "$work/logs"
printf 'hello\n' >"$work/root/hello.txt"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000000;
  keepalive_timeout 60s;
  default_type text/plain;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/root;
  }
}
CONF
taskset -c "$server_core" /usr/sbin/nginx -p "$work" -c "$work/nginx.conf" &
pids+=($!)

wait_for "$ours_port"
wait_for "$nginx_port"

ours=0
nginx=0
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }
for round in $(seq "$rounds"); do
  o=$(measure "$ours_port")
  n=$(measure "$nginx_port")
  echo "round $round: ours $o, nginx $n requests/s"
  ours=$(best "$ours" "$o")
  nginx=$(best "$nginx" "$n")
done
ratio=$(awk -v a="$ours" -v b="$nginx" 'BEGIN { printf "%.2f", a / b }')

echo "lumora http::Server, trivial handler: $ours requests/s"
echo "nginx $(/usr/sbin/nginx -v 2>&1 | sed 's/.*\///'), static file:    $nginx requests/s"
echo "ratio (ours / nginx), best of $rounds rounds, one core each, wrk -t$threads -c$connections -d${seconds}s: $ratio"
