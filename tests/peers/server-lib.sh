# server-lib.sh -- sourced by the server scripts of the tests: a free port on
# 127.0.0.1 for a server to listen on, a wait until the server on a port
# greets, and a stop by pid file. Needs PY (the python3 to run) set by the
# sourcing script.

free_port() { $PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# wait_ready PORT PATTERN: returns 0 once a connection to PORT is greeted with a
# first line that the Python regular expression PATTERN finds, 1 after 15 s.
wait_ready() { $PY - "$1" "$2" <<'PYEOF'
import re, socket, sys, time
want = re.compile(sys.argv[2].encode())
end = time.time() + 15
while time.time() < end:
    try:
        s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), 1); f = s.makefile('rb')
        if want.search(f.readline()): sys.exit(0)
    except OSError: pass
    time.sleep(0.05)
sys.exit(1)
PYEOF
}

# stop_pidfile FILE: stops the process whose pid FILE holds (TERM, up to 10 s,
# then KILL) and removes FILE; nothing to do when FILE is missing.
stop_pidfile() {
  local pid; pid=$(cat "$1" 2>/dev/null) || return 0
  kill "$pid" 2>/dev/null
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null
  rm -f "$1"
}
