"""The benchmark scripts' target: an echo server on 127.0.0.1 and a port the
system picked, a thread per connection. A peer that resets ends its thread
quietly."""
import socket
import threading


def serve(server, handle):
    """Accepts on `server` until it closes, each connection to handle()."""
    def loop():
        while True:
            try:
                connection, _ = server.accept()
            except OSError:
                return
            threading.Thread(target=handle, args=(connection,), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()


def echo(connection):
    with connection:
        try:
            while data := connection.recv(65536):
                connection.sendall(data)
        except OSError:
            pass


def echo_target(backlog=4096):
    """The listening socket of a new echo server."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(backlog)
    serve(server, echo)
    return server
