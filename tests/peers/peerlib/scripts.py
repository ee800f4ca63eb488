"""Scripted answers per route, and the latch that holds stalled answers."""

import asyncio


class RouteScripts:
    """Answers per (method, path): successive requests take successive
    answers; the last one repeats. Method "*" matches any method."""

    def __init__(self):
        self._routes = {}  # (method, path) -> {"answers": [...], "next": int}

    def set(self, method, path, answers):
        if isinstance(answers, dict):
            answers = [answers]
        if not answers:
            self._routes.pop((method, path), None)
            return
        self._routes[(method, path)] = {"answers": list(answers), "next": 0}

    def next(self, method, path):
        """The answer for this request, or None when nothing is scripted."""
        route = self._routes.get((method, path)) or self._routes.get(("*", path))
        if route is None:
            return None
        answers = route["answers"]
        answer = answers[min(route["next"], len(answers) - 1)]
        route["next"] += 1
        return answer

    def clear(self):
        self._routes.clear()


class Gate:
    """Everything waiting on the gate goes on when release() is called;
    later waiters wait for the next release."""

    def __init__(self):
        self._event = asyncio.Event()

    async def wait(self):
        await self._event.wait()

    def release(self):
        self._event.set()
        self._event = asyncio.Event()
