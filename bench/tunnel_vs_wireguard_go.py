#!/usr/bin/env python3
"""TCP streams through the tunnel helper beside the same streams over
wireguard-go alone, between two network namespaces, the two taking turns
round by round; the best and the median round of each are compared. Needs root,
/dev/net/tun, wireguard-go, wireguard-tools and iproute2.

usage: tunnel_vs_wireguard_go.py HELPER [MEBIBYTES] [STREAMS] [ROUNDS]
           [--receive] [--loss F] [--reorder F] [--delay US] [--swing US] [--period MS] [--relay PATH]
MEBIBYTES (256) is what all streams together carry, split evenly between
STREAMS (1) streams at once; ROUNDS (3) turns each. The client sends, or with
--receive the peer sends and the client (the helper) receives.

With any of the link options, each client reaches the peer through a relay of
its own (bench-lossy-relay, built beside the helper) that stands for a poor
line: it loses the fraction F of the datagrams at random in each direction,
holds the fraction F back behind the next few, and delays each direction by
US microseconds swinging by --swing over a period of --period milliseconds.
"""
import argparse, ctypes, json, os, signal, socket, statistics, subprocess, sys, tempfile, threading, time

parser = argparse.ArgumentParser()
parser.add_argument('helper')
parser.add_argument('mebibytes', type=int, nargs='?', default=256)
parser.add_argument('streams', type=int, nargs='?', default=1)
parser.add_argument('rounds', type=int, nargs='?', default=3)
parser.add_argument('--receive', action='store_true')
parser.add_argument('--loss', type=float, default=0)
parser.add_argument('--reorder', type=float, default=0)
parser.add_argument('--delay', type=float, default=0)
parser.add_argument('--swing', type=float, default=0)
parser.add_argument('--period', type=float, default=0)
parser.add_argument('--relay', default=None)
args = parser.parse_args()
helper = args.helper
size = args.mebibytes * 1024 * 1024
streams = args.streams
rounds = args.rounds
share = size // streams
lossy = bool(args.loss or args.reorder or args.delay or args.swing)
relay = args.relay or os.path.join(os.path.dirname(os.path.abspath(helper)), '..', 'bench', 'bench-lossy-relay')
tag = 'nvb%d' % os.getpid()
client, peer = tag + 'c', tag + 'p'
children = []
work = tempfile.mkdtemp(prefix='novra-bench-')


def run(*argv, input=None):
    return subprocess.run(argv, check=True, capture_output=True, text=True, input=input).stdout.strip()


def in_ns(ns, *argv):
    return run('ip', 'netns', 'exec', ns, *argv)


def spawn(ns, *argv):
    p = subprocess.Popen(['ip', 'netns', 'exec', ns, *argv], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    children.append(p)
    return p


def wireguard(ns, name, key, port, peer_pub, allowed, address, endpoint=None):
    spawn(ns, 'env', 'WG_PROCESS_FOREGROUND=1', 'wireguard-go', '-f', name)
    for _ in range(100):
        if subprocess.run(['ip', 'netns', 'exec', ns, 'wg', 'show', name], capture_output=True).returncode == 0:
            break
        time.sleep(0.05)
    path = os.path.join(work, name + '.key')
    with open(path, 'w') as f:
        f.write(key + '\n')
    argv = ['wg', 'set', name, 'private-key', path, 'listen-port', str(port), 'peer', peer_pub, 'allowed-ips', allowed]
    if endpoint:
        argv += ['endpoint', endpoint]
    in_ns(ns, *argv)
    in_ns(ns, 'ip', 'addr', 'add', address, 'dev', name)
    in_ns(ns, 'ip', 'link', 'set', name, 'up')


# The sink counts what each connection sends and answers with the count;
# the source (port 9001) sends as many bytes as the line it reads asks for.
SINK = r'''
import socket, threading
def serve(port, handle):
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('10.78.0.1', port)); s.listen(64)
    while True:
        c, _ = s.accept()
        threading.Thread(target=handle, args=(c,), daemon=True).start()
def count(c):
    n = 0
    while True:
        b = c.recv(1 << 20)
        if not b: break
        n += len(b)
    c.sendall(str(n).encode()); c.close()
def source(c):
    line = b''
    while not line.endswith(b'\n'):
        b = c.recv(64)
        if not b: return
        line += b
    left = int(line); chunk = b'\x5a' * (1 << 20)
    while left > 0:
        n = min(left, len(chunk)); c.sendall(chunk[:n]); left -= n
    c.close()
threading.Thread(target=serve, args=(9001, source), daemon=True).start()
serve(9000, count)
'''

# Sends SHARE bytes on each of the connected sockets at once (or, receiving,
# asks for them and reads them); MB/s of all, and the longest pause between
# two steps of 64 KiB on any stream, in milliseconds.
STREAM = r'''
import socket, threading, time
def send_share(s, share, failures, gaps):
    chunk = b'\x5a' * (1 << 16); sent = 0; last = time.monotonic(); gap = 0
    while sent < share:
        n = min(len(chunk), share - sent)
        s.sendall(chunk[:n]); sent += n
        now = time.monotonic(); gap = max(gap, now - last); last = now
    s.shutdown(socket.SHUT_WR)
    got = int(s.recv(64) or b'0')
    if got != share: failures.append((got, share))
    gaps.append(gap)
def receive_share(s, share, failures, gaps):
    s.sendall(b'%d\n' % share); got = 0; last = time.monotonic(); gap = 0
    while True:
        b = s.recv(1 << 16)
        if not b: break
        got += len(b)
        now = time.monotonic(); gap = max(gap, now - last); last = now
    if got != share: failures.append((got, share))
    gaps.append(gap)
def send_all(socks, share, receive=False):
    failures, gaps = [], []
    step = receive_share if receive else send_share
    threads = [threading.Thread(target=step, args=(s, share, failures, gaps)) for s in socks]
    start = time.monotonic()
    for t in threads: t.start()
    for t in threads: t.join()
    took = time.monotonic() - start
    assert not failures, failures
    return share * len(socks) / took / 1e6, max(gaps) * 1000
'''
exec(STREAM)
port_of = lambda: 9001 if args.receive else 9000


def main():
    run('ip', 'netns', 'add', client)
    run('ip', 'netns', 'add', peer)
    run('ip', 'link', 'add', tag + 'a', 'netns', client, 'type', 'veth', 'peer', 'name', tag + 'b', 'netns', peer)
    run('ip', '-n', client, 'addr', 'add', '192.168.78.1/24', 'dev', tag + 'a')
    run('ip', '-n', peer, 'addr', 'add', '192.168.78.2/24', 'dev', tag + 'b')
    for ns, dev in ((client, tag + 'a'), (peer, tag + 'b')):
        run('ip', '-n', ns, 'link', 'set', dev, 'up')
        run('ip', '-n', ns, 'link', 'set', 'lo', 'up')
    ours, theirs, baseline = run('wg', 'genkey'), run('wg', 'genkey'), run('wg', 'genkey')
    pub = lambda k: run('wg', 'pubkey', input=k + '\n')
    wireguard(peer, tag + 'w', theirs, 51820, pub(ours), '10.78.0.2/32', '10.78.0.1/24')
    in_ns(peer, 'wg', 'set', tag + 'w', 'peer', pub(baseline), 'allowed-ips', '10.78.0.3/32')
    spawn(peer, sys.executable, '-c', SINK)
    time.sleep(0.5)

    # Each client reaches the peer straight, or over a lossy relay of its own
    # in the peer's namespace.
    def endpoint_for(relay_port):
        if not lossy:
            return '192.168.78.2:51820'
        spawn(peer, relay, str(relay_port), '127.0.0.1', '51820', str(args.loss), str(args.loss),
              str(args.reorder), str(args.delay), str(args.swing), str(args.period))
        return '192.168.78.2:%d' % relay_port

    # wireguard-go alone: the kernel's TCP in the client namespace over its TUN device.
    wireguard(client, tag + 'v', baseline, 51821, pub(theirs), '10.78.0.0/24', '10.78.0.3/24', endpoint_for(41821))

    def wireguard_go_alone():
        rate, gap = in_ns(client, sys.executable, '-c', STREAM + '''
socks = [socket.create_connection(('10.78.0.1', %d)) for _ in range(%d)]
print(*send_all(socks, %d, %r))
''' % (port_of(), streams, share, args.receive)).split()
        return float(rate), float(gap)

    # The helper: started inside the client namespace, driven over its pipes;
    # this process enters the namespace to reach its data port.
    fd = os.open('/run/netns/' + client, os.O_RDONLY)
    assert ctypes.CDLL(None, use_errno=True).setns(fd, 0x40000000) == 0  # CLONE_NEWNET
    h = subprocess.Popen([helper], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    children.append(h)

    def call(req):
        h.stdin.write(json.dumps(req) + '\n'); h.stdin.flush()
        return json.loads(h.stdout.readline())
    token = 'b' * 64
    port = call({'id': 1, 'op': 'hello', 'token': token, 'parentPid': os.getpid()})['dataPort']
    up = call({'id': 2, 'op': 'up', 'config': {'privateKey': ours, 'addresses': ['10.78.0.2/32'],
               'dns': [], 'mtu': 0, 'publicKey': pub(theirs), 'endpoint': endpoint_for(41822),
               'allowedIPs': ['10.78.0.0/24'], 'keepalive': 0}})
    assert up['ok'], up

    def dial():
        s = socket.create_connection(('127.0.0.1', port))
        s.sendall((json.dumps({'token': token, 'host': '10.78.0.1', 'port': port_of()}) + '\n').encode())
        line = b''
        while not line.endswith(b'\n'):
            line += s.recv(1)
        assert json.loads(line)['ok'], line
        return s

    def cpu_seconds():
        # The helper's user and system time, all its threads; a figure the
        # machine's load changes far less than the rates.
        with open('/proc/%d/stat' % h.pid) as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')

    cpu_per_gib = []

    def through_helper():
        socks = [dial() for _ in range(streams)]
        before = cpu_seconds()
        rate, gap = send_all(socks, share, args.receive)
        cpu_per_gib.append((cpu_seconds() - before) * (1 << 30) / (share * streams))
        return rate, gap

    def peer_udp_drops():
        # Datagrams the peer's kernel dropped for a full receive buffer.
        lines = [l.split() for l in in_ns(peer, 'cat', '/proc/net/snmp').splitlines() if l.startswith('Udp:')]
        return int(dict(zip(lines[0], lines[1]))['RcvbufErrors'])

    what = 'one TCP stream' if streams == 1 else '%d TCP streams at once' % streams
    what += ', the helper receiving' if args.receive else ', the helper sending'
    if lossy:
        what += ' (link: %g %% lost each way, %g %% reordered, delay %g us swinging %g us over %g ms)' % (
            args.loss * 100, args.reorder * 100, args.delay, args.swing, args.period)
    ours, base = [], []
    loads, gaps = [], {'helper': 0, 'wireguard-go alone': 0}
    for r in range(rounds):
        # Taking turns, each side going first in every other round.
        order = (('wireguard-go alone', wireguard_go_alone), ('helper', through_helper))
        for name, measure in order if r % 2 == 0 else order[::-1]:
            rate, gap = measure()
            gaps[name] = max(gaps[name], gap)
            load = os.getloadavg()[0]
            loads.append(load)
            print('round %d: %s %.1f MB/s, longest pause %.0f ms (load average %.1f)' % (r + 1, name, rate, gap, load),
                  flush=True)
            (ours if name == 'helper' else base).append(rate)
    call({'id': 3, 'op': 'shutdown'})
    h.wait(10)
    # The median beside the best: wireguard-go's first stream in a process
    # runs faster than every later one, so its best is that first round.
    median = statistics.median
    print('%s, %d MiB, %d alternating rounds: best helper %.1f MB/s, wireguard-go alone %.1f MB/s, ratio %.2f; '
          'median helper %.1f MB/s, wireguard-go alone %.1f MB/s, ratio %.2f '
          '(load average %.1f to %.1f on %d cores); the helper\'s CPU time %.2f s per GiB at best; '
          'longest pause helper %.0f ms, wireguard-go alone %.0f ms; the peer\'s UDP buffer dropped %d datagrams'
          % (what, size >> 20, rounds, max(ours), max(base), max(ours) / max(base),
             median(ours), median(base), median(ours) / median(base), min(loads), max(loads),
             os.cpu_count(), min(cpu_per_gib), gaps['helper'], gaps['wireguard-go alone'], peer_udp_drops()))


# Ended from outside (a time limit), it still takes its namespaces down.
signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
try:
    main()
finally:
    for p in children:
        p.kill()
        p.wait()
    subprocess.run(['ip', 'netns', 'del', client], capture_output=True)
    subprocess.run(['ip', 'netns', 'del', peer], capture_output=True)
    subprocess.run(['rm', '-rf', work])
