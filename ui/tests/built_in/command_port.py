# A stand-in for a 3D package's Python command port on loopback: each
# command is evaluated in one main namespace and answered with its value
# (or the traceback), then a line feed and a NUL, as such ports do.
# With "ok" it answers every command with OK instead (a port that is not
# Python). A second argument is the port to listen on (any free one when
# absent). Prints the port it listens on.
import socket
import sys
import threading
import traceback

answer_ok = len(sys.argv) > 1 and sys.argv[1] == 'ok'
namespace = sys.modules['__main__'].__dict__


def read_command(conn):
    data = conn.recv(1 << 20)
    if not data:
        return None
    conn.settimeout(0.05)
    try:
        while True:
            more = conn.recv(1 << 20)
            if not more:
                break
            data += more
    except socket.timeout:
        pass
    conn.settimeout(None)
    return data.decode('utf-8')


def serve(conn):
    with conn:
        while True:
            command = read_command(conn)
            if command is None:
                return
            if answer_ok:
                reply = 'OK'
            else:
                try:
                    reply = str(eval(command, namespace))
                except Exception:
                    reply = traceback.format_exc()
            conn.sendall(reply.encode('utf-8') + b'\n\x00')


server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(('127.0.0.1', int(sys.argv[2]) if len(sys.argv) > 2 else 0))
server.listen()
print(server.getsockname()[1], flush=True)
while True:
    client, _ = server.accept()
    threading.Thread(target=serve, args=(client,), daemon=True).start()
