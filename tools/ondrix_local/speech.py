"""A phrase spoken by espeak-ng, as a WAV file the virtual microphone plays:
16-bit mono at 16 kHz, converted by sox (espeak-ng speaks at 22.05 kHz)."""

import os
import subprocess
import tempfile


def write_spoken_wav(phrase, path):
    """Writes `phrase` spoken to `path`; returns how many seconds it lasts."""
    with tempfile.TemporaryDirectory() as work:
        spoken = os.path.join(work, "spoken.wav")
        subprocess.run(["/usr/bin/espeak-ng", "-w", spoken, phrase], check=True, capture_output=True, timeout=60)
        subprocess.run(
            ["/usr/bin/sox", spoken, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", path],
            check=True,
            capture_output=True,
            timeout=60,
        )
    # 44-byte header, two bytes a sample.
    return (os.path.getsize(path) - 44) / 32000.0
