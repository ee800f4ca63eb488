"""Logs of what arrived (requests; frames and messages per connection),
with waiting for a number of them."""

import asyncio

from .control import CommandError


class RecordLog:
    """Records with a "type" and a "connection", selected by either, with
    waiting for a number of them."""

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
            r
            for r in self._records
            if (record_type is None or r["type"] == record_type) and (connection is None or r["connection"] == connection)
        ]

    async def wait_for(self, count, first=None, second=None, timeout=10.0):
        """Waits until at least `count` records match select(first, second);
        returns how many do (fewer than `count` when the timeout passed)."""

        def enough():
            return len(self.select(first, second)) >= count

        async with self._changed:
            try:
                await asyncio.wait_for(self._changed.wait_for(enough), timeout)
            except asyncio.TimeoutError:
                pass
        return len(self.select(first, second))

    def clear(self):
        self._records.clear()


class RequestLog(RecordLog):
    """Requests, selected by path and method."""

    def select(self, path=None, method=None):
        """Records in arrival order; `path` matches without the query."""
        return [r for r in self._records if _matches(r, path, method)]


def _matches(record, path, method):
    if path and record["path"].split("?", 1)[0] != path:
        return False
    if method and record["method"] != method:
        return False
    return True


async def wait_command(msg, log, criteria, noun):
    """Answers a wait command: waits at most msg["timeout_ms"] for
    msg["count"] records of `log` matching `criteria` (the two arguments of
    its select), and refuses it when fewer came in time."""
    count = int(msg.get("count", 1))
    timeout = float(msg.get("timeout_ms", 5000)) / 1000.0
    seen = await log.wait_for(count, *criteria, timeout=timeout)
    if seen < count:
        raise CommandError(f"{seen} of {count} {noun} arrived in time")
    return {"count": seen}
