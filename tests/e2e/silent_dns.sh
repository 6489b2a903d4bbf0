# Shared by the tests of name lookups that never end (sourced after
# e2e_lib.sh, POSIX sh). In a mount and network namespace of their own,
# resolv.conf names a local DNS server that reads every question and answers
# none: the resolver would wait for minutes.
#   no_dns_setup             writes the server and the namespace's script into
#                            $tmp; skips without unshare, python3 or namespaces
#   without_dns COMMAND...   runs COMMAND there (as this process: its pid is
#                            $!'s); exit status 70 when the namespace cannot be
#                            set up (ip, mount). "$tmp/without_dns" COMMAND...
#                            is the same as a command of its own.
#   wait_dns_asked           waits (60 s at most) for a question to reach the server
#   stop_dns                 ends the server

no_dns_setup() {
    command -v unshare >/dev/null || skip "unshare (util-linux) is not installed"
    [ -x /usr/bin/python3 ] || skip "python3 is not installed"
    unshare -m -n true 2>/dev/null || skip "no namespaces here (needs root)"
    printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:5\n' >"$tmp/resolv.conf"
    cat >"$tmp/silent_dns.py" <<'PY'
import os, socket, sys
where = sys.argv[1]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
open(os.path.join(where, "dns.ready"), "w").close()
while True:
    s.recvfrom(2048)
    open(os.path.join(where, "dns.asked"), "w").close()
PY
    cat >"$tmp/without_dns" <<EOF2
#!/bin/sh
exec unshare -m -n sh -c '
    ip link set lo up 2>/dev/null || exit 70
    /usr/bin/python3 "$tmp/silent_dns.py" "$tmp" & echo \$! >"$tmp/dns.pid"
    for _ in \$(seq 600); do [ -e "$tmp/dns.ready" ] && break; sleep 0.1; done
    mount --bind "$tmp/resolv.conf" /etc/resolv.conf || exit 70
    exec "\$@"' sh "\$@"
EOF2
    chmod +x "$tmp/without_dns"
}

without_dns() {
    exec "$tmp/without_dns" "$@"
}

wait_dns_asked() {
    for _ in $(seq 600); do [ -e "$tmp/dns.asked" ] && return 0; sleep 0.1; done
    return 1
}

stop_dns() {
    [ -s "$tmp/dns.pid" ] && kill "$(cat "$tmp/dns.pid")" 2>/dev/null
    rm -f "$tmp/dns.pid" "$tmp/dns.ready" "$tmp/dns.asked"
}
