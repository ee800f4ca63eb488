"""Connection bookkeeping: ids in order of arrival, and how many were open
at once, so tests can see connection reuse and connection limits."""

import asyncio


class ConnectionTracker:
    def __init__(self):
        self._next_id = 1
        self._open = {}  # id -> asyncio.Event set when the connection closes
        self.opened = 0
        self.max_open = 0

    def opened_connection(self):
        """Registers a new connection and returns its id."""
        conn_id = self._next_id
        self._next_id += 1
        self._open[conn_id] = asyncio.Event()
        self.opened += 1
        self.max_open = max(self.max_open, len(self._open))
        return conn_id

    def closed_connection(self, conn_id):
        closed = self._open.pop(conn_id, None)
        if closed is not None:
            closed.set()

    async def wait_closed(self, conn_id):
        """Returns once the connection is closed (at once if it is already)."""
        closed = self._open.get(conn_id)
        if closed is not None:
            await closed.wait()

    def is_open(self, conn_id):
        return conn_id in self._open

    def snapshot(self):
        return {"opened": self.opened, "open": len(self._open), "max_open": self.max_open}

    def reset(self):
        """Starts counting afresh; connections still open keep their ids."""
        self.opened = 0
        self.max_open = len(self._open)
