#!/usr/bin/env python3
"""The benchmarks' link: a relay on 127.0.0.1 in front of the release host that paces what the
host sends on each connection to a fixed rate, for as long as the connection lives, and, when
asked, delays each direction as a long link does.

nginx's own limit_rate counts per request and lets every request start with a second's worth of
bytes at once, so a client that asks for many small ranges on one connection would outrun a rate
that a real connection's capacity sets. Here the budget belongs to the connection: a token bucket
of at most BURST bytes, refilled at the rate, whatever the requests on it.

    bench/link.py LISTEN_PORT HOST_SOCKET RATE_BYTES_PER_SECOND [DELAY_MS [HANDSHAKE_MS]]

The host listens on the Unix socket HOST_SOCKET; clients connect to 127.0.0.1:LISTEN_PORT. With
DELAY_MS, every byte reaches the other side that many milliseconds after it was sent, in each
direction (a round trip of twice that); with HANDSHAKE_MS, a new connection carries nothing for
that long first, as its TCP (and TLS) handshake would take.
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
# Chunks in flight on a delayed direction: enough for the rate times the delay.
IN_FLIGHT = 64


class Pacer:
    """A connection's token bucket of at most BURST bytes, refilled at `rate` (None: no pacing)."""

    def __init__(self, rate):
        self.rate, self.tokens, self.last = rate, BURST, time.monotonic()

    async def __call__(self, size):
        if not self.rate:
            return
        now = time.monotonic()
        self.tokens = min(BURST, self.tokens + (now - self.last) * self.rate) - size
        self.last = now
        if self.tokens < 0:
            await asyncio.sleep(-self.tokens / self.rate)


async def copy(reader, writer, rate=None):
    """Copies until either side ends; with a rate, paced by a token bucket of BURST bytes."""
    pace = Pacer(rate)
    try:
        while data := await reader.read(CHUNK):
            await pace(len(data))
            writer.write(data)
            await writer.drain()
    except ConnectionError:
        pass
    finally:
        writer.close()


async def delayed_copy(reader, writer, delay, rate=None):
    """As copy, each chunk handed on `delay` seconds after it was read (pacing first)."""
    queue = asyncio.Queue(IN_FLIGHT)

    async def read_side():
        pace = Pacer(rate)
        try:
            while data := await reader.read(CHUNK):
                await pace(len(data))
                await queue.put((time.monotonic() + delay, data))
        except ConnectionError:
            pass
        finally:
            await queue.put((time.monotonic() + delay, b""))

    async def write_side():
        try:
            while True:
                due, data = await queue.get()
                wait = due - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    break
                writer.write(data)
                await writer.drain()
        except ConnectionError:
            pass
        finally:
            writer.close()

    await asyncio.gather(read_side(), write_side())


async def relay(client_reader, client_writer, host_socket, rate, delay, handshake):
    if handshake:
        await asyncio.sleep(handshake)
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
    if delay:
        await asyncio.gather(
            delayed_copy(client_reader, host_writer, delay),
            delayed_copy(host_reader, client_writer, delay, rate),
        )
    else:
        await asyncio.gather(
            copy(client_reader, host_writer), copy(host_reader, client_writer, rate)
        )


async def main():
    listen_port, host_socket, rate = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    delay = int(sys.argv[4]) / 1000 if len(sys.argv) > 4 else 0
    handshake = int(sys.argv[5]) / 1000 if len(sys.argv) > 5 else 0
    server = await asyncio.start_server(
        lambda r, w: relay(r, w, host_socket, rate, delay, handshake), "127.0.0.1", listen_port
    )
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
