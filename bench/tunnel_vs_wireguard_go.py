#!/usr/bin/env python3
"""TCP streams through the tunnel helper beside the same streams over
wireguard-go alone, between two network namespaces, the two taking turns
round by round; the best and the median round of each are compared. Needs root,
/dev/net/tun, wireguard-go, wireguard-tools and iproute2.

usage: tunnel_vs_wireguard_go.py HELPER [MEBIBYTES] [STREAMS] [ROUNDS]
MEBIBYTES (256) is what all streams together send, split evenly between
STREAMS (1) streams at once; ROUNDS (3) turns each.
"""
import ctypes, json, os, socket, statistics, subprocess, sys, tempfile, threading, time

helper = sys.argv[1]
size = int(sys.argv[2]) * 1024 * 1024 if len(sys.argv) > 2 else 256 * 1024 * 1024
streams = int(sys.argv[3]) if len(sys.argv) > 3 else 1
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
share = size // streams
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


# The sink counts what each connection sends and answers with the count.
SINK = r'''
import socket, threading
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('10.78.0.1', 9000)); s.listen(64)
def count(c):
    n = 0
    while True:
        b = c.recv(1 << 20)
        if not b: break
        n += len(b)
    c.sendall(str(n).encode()); c.close()
while True:
    c, _ = s.accept()
    threading.Thread(target=count, args=(c,), daemon=True).start()
'''

# Sends SHARE bytes on each of the connected sockets at once; MB/s of all.
STREAM = r'''
import socket, threading, time
def send_share(s, share, failures):
    chunk = b'\x5a' * (1 << 20); sent = 0
    while sent < share:
        n = min(len(chunk), share - sent)
        s.sendall(chunk[:n]); sent += n
    s.shutdown(socket.SHUT_WR)
    got = int(s.recv(64) or b'0')
    if got != share: failures.append((got, share))
def send_all(socks, share):
    failures = []
    threads = [threading.Thread(target=send_share, args=(s, share, failures)) for s in socks]
    start = time.monotonic()
    for t in threads: t.start()
    for t in threads: t.join()
    took = time.monotonic() - start
    assert not failures, failures
    return share * len(socks) / took / 1e6
'''
exec(STREAM)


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

    # wireguard-go alone: the kernel's TCP in the client namespace over its TUN device.
    wireguard(client, tag + 'v', baseline, 51821, pub(theirs), '10.78.0.0/24', '10.78.0.3/24', '192.168.78.2:51820')

    def wireguard_go_alone():
        return float(in_ns(client, sys.executable, '-c', STREAM + '''
socks = [socket.create_connection(('10.78.0.1', 9000)) for _ in range(%d)]
print(send_all(socks, %d))
''' % (streams, share)))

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
               'dns': [], 'mtu': 0, 'publicKey': pub(theirs), 'endpoint': '192.168.78.2:51820',
               'allowedIPs': ['10.78.0.0/24'], 'keepalive': 0}})
    assert up['ok'], up

    def dial():
        s = socket.create_connection(('127.0.0.1', port))
        s.sendall((json.dumps({'token': token, 'host': '10.78.0.1', 'port': 9000}) + '\n').encode())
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
        rate = send_all(socks, share)
        cpu_per_gib.append((cpu_seconds() - before) * (1 << 30) / (share * streams))
        return rate

    what = 'one TCP stream' if streams == 1 else '%d TCP streams at once' % streams
    ours, base = [], []
    loads = []
    for r in range(rounds):
        # Taking turns, each side going first in every other round.
        order = (('wireguard-go alone', wireguard_go_alone), ('helper', through_helper))
        for name, measure in order if r % 2 == 0 else order[::-1]:
            rate = measure()
            load = os.getloadavg()[0]
            loads.append(load)
            print('round %d: %s %.1f MB/s (load average %.1f)' % (r + 1, name, rate, load), flush=True)
            (ours if name == 'helper' else base).append(rate)
    call({'id': 3, 'op': 'shutdown'})
    h.wait(10)
    # The median beside the best: wireguard-go's first stream in a process
    # runs faster than every later one, so its best is that first round.
    median = statistics.median
    print('%s, %d MiB, %d alternating rounds: best helper %.1f MB/s, wireguard-go alone %.1f MB/s, ratio %.2f; '
          'median helper %.1f MB/s, wireguard-go alone %.1f MB/s, ratio %.2f '
          '(load average %.1f to %.1f on %d cores); the helper\'s CPU time %.2f s per GiB at best'
          % (what, size >> 20, rounds, max(ours), max(base), max(ours) / max(base),
             median(ours), median(base), median(ours) / median(base), min(loads), max(loads),
             os.cpu_count(), min(cpu_per_gib)))


try:
    main()
finally:
    for p in children:
        p.kill()
        p.wait()
    subprocess.run(['ip', 'netns', 'del', client], capture_output=True)
    subprocess.run(['ip', 'netns', 'del', peer], capture_output=True)
    subprocess.run(['rm', '-rf', work])
