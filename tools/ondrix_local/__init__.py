"""Running the application bundle on this machine, against the local
stand-in services, and driving its virtual desktop from outside.

    stand_ins   the backend and realtime recognition stand-ins
                (tests/peers/), started as child processes, with the
                environment that points the program at them
    bundle      the bundle started in its own HOME, its output kept, stopped
    desktopctl  ondrix-desktopctl, one command per run, answers as dicts
    speech      a phrase spoken by espeak-ng as the microphone plays it
    children    how every child is started, so that none outlives us

`make demo`, `make run` and the end-to-end tests are built from these. Only
the standard library of Debian's /usr/bin/python3 is used.
"""
