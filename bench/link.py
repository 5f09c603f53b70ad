#!/usr/bin/env python3
"""The benchmarks' link: a relay on 127.0.0.1 in front of the release host that paces what the
host sends on each connection to a fixed rate, for as long as the connection lives.

nginx's own limit_rate counts per request and lets every request start with a second's worth of
bytes at once, so a client that asks for many small ranges on one connection would outrun a rate
that a real connection's capacity sets. Here the budget belongs to the connection: a token bucket
of at most BURST bytes, refilled at the rate, whatever the requests on it.

    bench/link.py LISTEN_PORT HOST_SOCKET RATE_BYTES_PER_SECOND

The host listens on the Unix socket HOST_SOCKET; clients connect to 127.0.0.1:LISTEN_PORT.
"""
import asyncio
import socket
import sys
import time

CHUNK = 64 * 1024
BURST = 256 * 1024
# Small buffers towards the host keep it from running ahead of the paced side, so the host's
# access log still tells when a response's last byte went out.
HOST_BUFFER = 64 * 1024


async def copy(reader, writer, rate=None):
    """Copies until either side ends; with a rate, paced by a token bucket of BURST bytes."""
    tokens, last = BURST, time.monotonic()
    try:
        while data := await reader.read(CHUNK):
            if rate:
                now = time.monotonic()
                tokens = min(BURST, tokens + (now - last) * rate) - len(data)
                last = now
                if tokens < 0:
                    await asyncio.sleep(-tokens / rate)
            writer.write(data)
            await writer.drain()
    except ConnectionError:
        pass
    finally:
        writer.close()


async def relay(client_reader, client_writer, host_socket, rate):
    sock = socket.socket(socket.AF_UNIX)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, HOST_BUFFER)
    sock.setblocking(False)
    try:
        await asyncio.get_running_loop().sock_connect(sock, host_socket)
    except OSError:
        sock.close()
        client_writer.close()
        return
    host_reader, host_writer = await asyncio.open_unix_connection(sock=sock)
    await asyncio.gather(
        copy(client_reader, host_writer), copy(host_reader, client_writer, rate)
    )


async def main():
    listen_port, host_socket, rate = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    server = await asyncio.start_server(
        lambda r, w: relay(r, w, host_socket, rate), "127.0.0.1", listen_port
    )
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
