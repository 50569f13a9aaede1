"""A slow network link between a client and a server on the loopback address: every segment,
the connection itself and each direction's end arrive DELAY_MS late, in order.

    slow_link.py LISTEN_PORT SERVER_PORT DELAY_MS      (runs until killed)
"""

import asyncio
import sys


async def carry(reader, writer, delay):
    """Copies one direction, each read delivered `delay` seconds after it came, then its end."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            await asyncio.sleep(max(0.0, due - loop.time()))
            if data is None:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    delivering = asyncio.ensure_future(deliver())
    try:
        while True:
            data = await reader.read(65536)
            await queue.put((loop.time() + delay, data or None))
            if not data:
                break
    except ConnectionError:
        await queue.put((loop.time() + delay, None))
    try:
        await delivering
    except ConnectionError:
        pass


async def link(client_reader, client_writer, server_port, delay):
    await asyncio.sleep(delay)  # the connection's own trip
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", server_port)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(carry(client_reader, server_writer, delay),
                         carry(server_reader, client_writer, delay))
    client_writer.close()
    server_writer.close()


async def main():
    listen_port, server_port, delay = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]) / 1000
    server = await asyncio.start_server(
        lambda r, w: link(r, w, server_port, delay), "127.0.0.1", listen_port)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
