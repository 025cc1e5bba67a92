#!/usr/bin/env python3
"""A TCP proxy on loopback that stands for a far-away server: every chunk is held back half
the round-trip time in each direction, and the round trips of each connection are counted.

    bench/delay_proxy.py --target 127.0.0.1:3050 --rtt-ms 40 --stats stats.jsonl

It listens on 127.0.0.1 (--port, default a free one) and prints "PORT <n>" on stdout once it
accepts. A round trip is counted each time the server answers after the client has sent: a
client that sends several requests before it waits for an answer pays one. At the end of each
connection one JSON line goes to --stats: round trips, chunks and bytes each way, seconds.
Nothing here is a test; the benchmark uses it.
"""
import argparse
import asyncio
import json
import re
import socket
import sys
import time


class Link:
    """One client connection and what went over it."""

    def __init__(self, log=None):
        self.log = log
        self.burst = b""
        self.round_trips = 0
        self.chunks = {"up": 0, "down": 0}
        self.bytes = {"up": 0, "down": 0}
        self.last = None
        self.started = time.monotonic()

    def saw(self, direction, data):
        size = len(data)
        if direction == "up":
            # The whole request up to the answer (a client may send it in several chunks).
            self.burst = (self.burst if self.last == "up" else b"") + data[:4096]
            self.burst = self.burst[:4096]
        if direction == "down" and self.last == "up":
            self.round_trips += 1
            if self.log:
                # The wire protocol's operation codes that opened the request (4-byte words).
                words = [int.from_bytes(self.burst[i:i + 4], "big")
                         for i in range(0, min(len(self.burst), 16), 4)]
                # And the start of the longest text in it (a statement's), to tell them apart.
                texts = re.findall(rb"[ -~\r\n]{8,}", self.burst)
                text = max(texts, key=len, default=b"").decode("ascii")
                text = " ".join(text.split())[:100]
                self.log.write(" ".join(map(str, words)) + ("\t" + text if text else "") + "\n")
        self.last = direction
        self.chunks[direction] += 1
        self.bytes[direction] += size

    def summary(self):
        return {"round_trips": self.round_trips, "chunks_up": self.chunks["up"],
                "chunks_down": self.chunks["down"], "bytes_up": self.bytes["up"],
                "bytes_down": self.bytes["down"],
                "seconds": round(time.monotonic() - self.started, 3)}


async def pump(reader, writer, link, direction, delay):
    """Copies one direction, each chunk written `delay` seconds after it was read, in order."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        if writer.can_write_eof():
            try:
                writer.write_eof()
            except OSError:
                pass  # the other side has gone already: nothing is left to say

    sender = asyncio.create_task(deliver())
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            link.saw(direction, data)
            queue.put_nowait((loop.time() + delay, data))
    except ConnectionError:
        pass
    queue.put_nowait((loop.time() + delay, None))
    try:
        await sender
    except ConnectionError:
        pass


def no_delay(writer):
    sock = writer.get_extra_info("socket")
    if sock is not None:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


async def serve(args):
    host, port = args.target.rsplit(":", 1)
    delay = args.rtt_ms / 2000.0

    async def handle(client_reader, client_writer):
        link = Link(open(args.log, "a") if args.log else None)
        try:
            server_reader, server_writer = await asyncio.open_connection(host, int(port))
        except OSError:
            client_writer.close()
            return
        no_delay(client_writer)
        no_delay(server_writer)
        await asyncio.gather(pump(client_reader, server_writer, link, "up", delay),
                             pump(server_reader, client_writer, link, "down", delay))
        for w in (client_writer, server_writer):
            w.close()
        if link.log:
            link.log.close()
        if args.stats:
            with open(args.stats, "a") as out:
                out.write(json.dumps(link.summary()) + "\n")

    server = await asyncio.start_server(handle, "127.0.0.1", args.port)
    print("PORT", server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--target", required=True, help="host:port of the real server")
    parser.add_argument("--rtt-ms", type=float, default=0.0, help="round-trip time to add")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (default: free)")
    parser.add_argument("--stats", help="file to append one JSON line per connection to")
    parser.add_argument("--log", help="file to append, per round trip, the first words the "
                        "client sent (the wire protocol's operation codes)")
    args = parser.parse_args()
    try:
        asyncio.run(serve(args))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
