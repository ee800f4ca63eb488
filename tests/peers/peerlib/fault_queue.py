"""Scripted faults of a stand-in's model, taken one per request in order,
and the record of how each request was read, with the two control commands
that set the one and return the other."""

from .control import CommandError


class FaultQueue:
    def __init__(self, control, faults_command, answers_command):
        self.faults = []
        self.answers = []

        @control.command(faults_command)
        def set_faults(msg):
            faults = msg.get("faults", [])
            if not isinstance(faults, list) or not all(isinstance(f, dict) for f in faults):
                raise CommandError(f"{faults_command} needs a list of fault objects")
            self.faults = list(faults)
            return {}

        @control.command(answers_command)
        def answers(msg):
            return {"answers": self.answers}

    def take(self):
        """The next request's fault; {} once they are used up."""
        return self.faults.pop(0) if self.faults else {}

    def record(self, answer):
        self.answers.append(answer)

    def reset(self):
        self.faults = []
        self.answers = []
