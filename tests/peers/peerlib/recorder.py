"""Logs of what arrived (requests; frames and messages per connection),
with waiting for a number of them."""

import asyncio


class RequestLog:
    def __init__(self):
        self._records = []
        self._changed = asyncio.Condition()

    async def add(self, record):
        async with self._changed:
            record["seq"] = len(self._records) + 1
            self._records.append(record)
            self._changed.notify_all()

    def select(self, path=None, method=None):
        """Records in arrival order; `path` matches without the query."""
        return [r for r in self._records if _matches(r, path, method)]

    async def wait_for(self, count, path=None, method=None, timeout=10.0):
        """Waits until at least `count` matching records exist; returns how
        many there are (fewer than `count` when the timeout passed)."""

        def enough():
            return len(self.select(path, method)) >= count

        async with self._changed:
            try:
                await asyncio.wait_for(self._changed.wait_for(enough), timeout)
            except asyncio.TimeoutError:
                pass
        return len(self.select(path, method))

    def clear(self):
        self._records.clear()


def _matches(record, path, method):
    if path and record["path"].split("?", 1)[0] != path:
        return False
    if method and record["method"] != method:
        return False
    return True


class RecordLog:
    """Records with a "type" and a "connection", selected by either."""

    def __init__(self):
        self._records = []
        self._changed = asyncio.Condition()

    async def add(self, record):
        async with self._changed:
            record["seq"] = len(self._records) + 1
            self._records.append(record)
            self._changed.notify_all()

    def select(self, record_type=None, connection=None):
        return [
            f
            for f in self._records
            if (record_type is None or f["type"] == record_type) and (connection is None or f["connection"] == connection)
        ]

    async def wait_for(self, count, record_type=None, connection=None, timeout=10.0):
        async with self._changed:
            try:
                await asyncio.wait_for(
                    self._changed.wait_for(lambda: len(self.select(record_type, connection)) >= count), timeout
                )
            except asyncio.TimeoutError:
                pass
        return len(self.select(record_type, connection))

    def clear(self):
        self._records.clear()
