#!/usr/bin/env python3
"""One TCP stream through the tunnel helper beside the same stream over
wireguard-go alone, between two network namespaces. Needs root, /dev/net/tun,
wireguard-go, wireguard-tools and iproute2.

usage: tunnel_vs_wireguard_go.py HELPER [MEBIBYTES]
"""
import ctypes, json, os, socket, subprocess, sys, tempfile, time

helper = sys.argv[1]
size = int(sys.argv[2]) * 1024 * 1024 if len(sys.argv) > 2 else 256 * 1024 * 1024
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


# The sink counts what one connection sends and answers with the count.
SINK = r'''
import socket
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('10.78.0.1', 9000)); s.listen(8)
while True:
    c, _ = s.accept(); n = 0
    while True:
        b = c.recv(1 << 20)
        if not b: break
        n += len(b)
    c.sendall(str(n).encode()); c.close()
'''


def stream(sock):
    chunk = b'\x5a' * (1 << 20)
    start = time.monotonic()
    sent = 0
    while sent < size:
        sock.sendall(chunk)
        sent += len(chunk)
    sock.shutdown(socket.SHUT_WR)
    got = int(sock.recv(64) or b'0')
    took = time.monotonic() - start
    assert got == size, (got, size)
    return size / took / 1e6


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
    base = float(in_ns(client, sys.executable, '-c', '''
import socket, sys, time
size = %d
s = socket.create_connection(('10.78.0.1', 9000))
chunk = b'\\x5a' * (1 << 20); start = time.monotonic(); sent = 0
while sent < size:
    s.sendall(chunk); sent += len(chunk)
s.shutdown(socket.SHUT_WR); assert int(s.recv(64)) == size
print(size / (time.monotonic() - start) / 1e6)
''' % size))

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
    s = socket.create_connection(('127.0.0.1', port))
    s.sendall((json.dumps({'token': token, 'host': '10.78.0.1', 'port': 9000}) + '\n').encode())
    line = b''
    while not line.endswith(b'\n'):
        line += s.recv(1)
    assert json.loads(line)['ok'], line
    ours_rate = stream(s)
    call({'id': 3, 'op': 'shutdown'})
    h.wait(10)
    load = os.getloadavg()[0]
    print('one TCP stream, %d MiB: helper %.1f MB/s, wireguard-go alone %.1f MB/s, ratio %.2f (load average %.1f on %d cores)'
          % (size >> 20, ours_rate, base, ours_rate / base, load, os.cpu_count()))


try:
    main()
finally:
    for p in children:
        p.kill()
        p.wait()
    subprocess.run(['ip', 'netns', 'del', client], capture_output=True)
    subprocess.run(['ip', 'netns', 'del', peer], capture_output=True)
    subprocess.run(['rm', '-rf', work])
