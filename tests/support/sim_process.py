"""zelvo-sim as a child process, for the Python tests: .path is the port it plays the device on.
The binary comes from ZELVO_SIM, or PATH."""

import os
import subprocess

SIMULATOR = os.environ.get("ZELVO_SIM", "zelvo-sim")


class Simulator:
    def __init__(self, *options):
        self.process = subprocess.Popen([SIMULATOR, *options], stdout=subprocess.PIPE, text=True)
        self.path = self.process.stdout.readline().strip()
        self.output = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        """Ends the simulator (once); returns what it printed after the path."""
        if self.output is None:
            if self.process.poll() is None:
                self.process.terminate()
            self.output = self.process.communicate(timeout=10)[0]
        return self.output
