#!/usr/bin/python3
"""Runs the application bundle against the local stand-in services
(`make run`) until it quits.

Every service variable that the environment leaves unset is served by a
stand-in (see tools/ondrix_local/stand_ins.py); one that names a real
service wins. While the stand-in backend serves the account, the program
runs signed in with a test account in its own HOME, build/run-home by
default (kept between runs, so its notes and history stay); otherwise it
runs in the caller's HOME. The stand-ins stop when the program exits;
Ctrl-C quits the program first.

    tools/run.py [--build DIR] [--home DIR]
"""

import argparse
import json
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ondrix_local import bundle, dictation, stand_ins  # noqa: E402


def stored_sign_in(home):
    """(session id, device id) of the settings in `home`, or (None, None)."""
    try:
        with open(bundle.settings_path(home)) as f:
            settings = json.load(f)
        return settings["auth"]["sessionId"] or None, settings["license"]["deviceId"] or None
    except (OSError, ValueError, KeyError, TypeError):
        return None, None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="the build folder holding Ondrix.app (default: build)")
    parser.add_argument("--home", help="HOME of the signed-in test account (default: BUILD/run-home)")
    arguments = parser.parse_args()
    executable = os.path.join(arguments.build, "Ondrix.app/Contents/MacOS/ondrix")
    desktopctl = os.path.abspath(os.path.join(arguments.build, "ondrix-desktopctl"))

    interrupted = []

    def interrupt(signal_number, frame):
        interrupted.append(signal_number)
        raise KeyboardInterrupt

    signal.signal(signal.SIGINT, interrupt)
    signal.signal(signal.SIGTERM, interrupt)
    services = None
    program = None
    status = 1
    try:
        home = os.environ.get("HOME", "")
        if not all(os.environ.get(v) for v in stand_ins.BACKEND_VARIABLES):
            home = os.path.abspath(arguments.home or os.path.join(arguments.build, "run-home"))
            os.makedirs(home, mode=0o700, exist_ok=True)
        session_id, device_id = stored_sign_in(home)
        services = stand_ins.LocalServices(phrases=dictation.PHRASES, session_id=session_id, device_id=device_id)
        for variable, url in sorted(services.environment().items()):
            print(f"[run] {variable}={url} (stand-in)", flush=True)
        if services.backend is not None:
            if (session_id, device_id) != (services.session_id, services.device_id):
                bundle.sign_in(home, services.session_id, services.device_id)
            print(f"[run] HOME={home} (signed in as a test account of the stand-in backend)", flush=True)
        program = bundle.Bundle(executable, home, services.environment())
        program.start(output=sys.stdout)
        print(f"[run] desktop control socket: {program.socket}", flush=True)
        print(f"[run] drive it from another shell: {desktopctl} --socket '{program.socket}' --help", flush=True)
        status = program.process.wait()
    except KeyboardInterrupt:
        status = 128 + (interrupted[0] if interrupted else signal.SIGINT)
    except (stand_ins.StandInError, bundle.BundleError) as e:
        print(f"[run] {e}", file=sys.stderr)
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        if program is not None:
            program.stop()
        if services is not None:
            services.stop()
            print("[run] stand-ins stopped", flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
