# shellcheck shell=bash
# Shared by the benchmark scripts (sourced, not run): tool checks, the Release build of the
# drivers, release files and their feeds, and the rate-limited nginx host on 127.0.0.1.

# Per-connection rate of the link to the host, in MiB/s: per-connection limits at release hosts
# and CDNs are why ranged downloads pay. bench/link.py paces every connection to it.
bench_rate_mib=20

bench_require() {  # tool...
  local tool
  for tool; do
    command -v "$tool" >/dev/null || {
      echo "bench: $tool is missing (scripts/setup installs it)" >&2
      exit 1
    }
  done
}

# Configures a Release build without the window shell and builds the given targets.
bench_build() {  # build_dir target...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFETCHWELL_WITH_SHELL=OFF >/dev/null
  cmake --build "$dir" -j2 --target "$@" >/dev/null
}

# Configures a Release build of the program itself, window and page included, and builds it.
bench_build_program() {  # build_dir
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$1" -j2 --target fetchwell >/dev/null
}

# Random bytes: nothing compresses, nothing is served from a shortcut. Kept between runs.
bench_random_file() {  # path size
  if [[ ! -f "$1" || $(stat -c %s "$1") -ne $2 ]]; then head -c "$2" /dev/urandom >"$1"; fi
}

# A feed in the release format, in FOLDER/latest-mac.yml: the first file is the application
# archive (verified by SHA-512), the others components verified by MD5, each with the role of its
# file name without the extension.
bench_write_feed() {  # folder app-file [component-file...]
  local dir=$1 app=$2 name
  shift 2
  {
    echo "version: 1.0.0"
    echo "files:"
    echo "  - url: $app"
    echo "    sha512: $(openssl dgst -sha512 -binary "$dir/$app" | base64 -w0)"
    echo "    size: $(stat -c %s "$dir/$app")"
    if (($#)); then echo "componments:"; else echo "componments: []"; fi
    for name in "$@"; do
      echo "  - role: ${name%.*}"
      echo "    version: 1.0.0"
      echo "    url: $name"
      echo "    md5: $(md5sum "$dir/$name" | cut -d' ' -f1)"
      echo "    size: $(stat -c %s "$dir/$name")"
    done
  } >"$dir/latest-mac.yml"
}

# Serves WORK/www on 127.0.0.1:PORT through the paced link until the script exits; sets
# bench_base to the host's origin. Every benchmark has a port of its own (BENCH_PORT
# overrides it), away from the one the end-to-end tests use. DELAY_MS and HANDSHAKE_MS, when
# given, make the link a long one (see bench/link.py). With bench_tls=1 the host serves HTTPS
# with a certificate from a local authority made for this run, WORK/tls/ca.pem, which the
# clients are to trust (bench_ca); bench_http2=1 also offers HTTP/2 through ALPN. The access
# log's fields after the address are the protocol, the TLS version ("-" without TLS), whether
# the TLS session was resumed ("r") or made by a full handshake ("."), and, last, nginx's
# number of the connection that carried the request.
bench_start_nginx() {  # work port [delay_ms handshake_ms]
  local work=$1 port=$2 delay=${3:-0} handshake=${4:-0}
  if ! python3 -c 'import socket, sys; socket.socket().bind(("127.0.0.1", int(sys.argv[1])))' \
    "$port" 2>/dev/null; then
    echo "bench: port $port on 127.0.0.1 is taken; set BENCH_PORT to a free one" >&2
    exit 1
  fi
  local listen="unix:$work/nginx.sock" tls_conf="" scheme=http
  bench_ca=""
  if [[ ${bench_tls:-0} == 1 ]]; then
    bench_make_tls "$work/tls"
    bench_ca=$work/tls/ca.pem
    scheme=https
    listen+=" ssl"
    if [[ ${bench_http2:-0} == 1 ]]; then listen+=" http2"; fi
    # A session cache and tickets, as release hosts and CDNs keep them.
    tls_conf="ssl_certificate $work/tls/host.pem;
    ssl_certificate_key $work/tls/host.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_session_cache shared:bench:4m;
    ssl_session_tickets on;"
  fi
  mkdir -p "$work/tmp"
  cat >"$work/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 256; }
http {
  # Every request with the time it ended (seconds, milliseconds), how long it took and what it
  # sent: the timeline of a round (tracking visits, the feed, each part's last byte).
  log_format timeline '\$msec \$request_time \$status \$body_bytes_sent \$request_uri '
    '\$server_protocol \$ssl_protocol \$ssl_session_reused \$connection';
  access_log $work/access.log timeline;
  sendfile on;
  default_type application/octet-stream;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  server {
    # Reached only through the link, which paces every connection.
    listen $listen sndbuf=64k;
    $tls_conf
    root $work/www;
    # The page's tracking visits.
    location /track {
      return 200 "tracked\n";
    }
  }
}
EOF
  rm -f "$work/nginx.sock"
  nginx -p "$work" -c "$work/nginx.conf" -e "$work/nginx-error.log" &
  bench_nginx_pid=$!
  python3 bench/link.py "$port" "$work/nginx.sock" $((bench_rate_mib * 1024 * 1024)) \
    "$delay" "$handshake" &
  bench_link_pid=$!
  # The link ends by SIGTERM: its status is not the benchmark's.
  trap 'kill "$bench_nginx_pid" "$bench_link_pid" 2>/dev/null
    wait "$bench_nginx_pid" "$bench_link_pid" 2>/dev/null || true' EXIT
  bench_base="$scheme://127.0.0.1:$port"
  local _
  for _ in $(seq 50); do
    curl -s -o /dev/null ${bench_ca:+--cacert "$bench_ca"} "$bench_base/" && return 0
    kill -0 "$bench_nginx_pid" 2>/dev/null && kill -0 "$bench_link_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "bench: nginx or the link did not start (see $work/nginx-error.log)" >&2
  exit 1
}

# A local certificate authority and a certificate it signed for 127.0.0.1, made at run time
# into DIR: ca.pem (the authority, for the clients to trust), host.pem and host.key.
bench_make_tls() {  # dir
  local dir=$1
  rm -rf "$dir" && mkdir -p "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj "/CN=Fetchwell bench authority" -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$dir/host.key" -out "$dir/host.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$dir/host.ext"
  openssl x509 -req -in "$dir/host.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -days 2 -extfile "$dir/host.ext" -out "$dir/host.pem" 2>/dev/null
}

# The link bound in seconds: the largest over the archives of size ÷ (connections × rate), with
# the connections of a download (one up to 50 MiB, else one per started 30 MiB, at most four).
bench_link_bound() {  # folder file...
  python3 - "$bench_rate_mib" "$@" <<'PY'
import math, os, sys

rate_mib, folder, *names = sys.argv[1:]
rate = int(rate_mib) * 1024 * 1024

def parts(size):
    if size <= 52428800:
        return 1
    return min(math.ceil(size / 31457280), 4)

sizes = [os.path.getsize(os.path.join(folder, n)) for n in names]
print(f"{max(size / (parts(size) * rate) for size in sizes):.4f}")
PY
}
