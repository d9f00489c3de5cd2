"""The __main__ of every stub lint tool that the end-to-end tests package as a wheel.

It takes its name from the package it runs as, prints two lines and exits with the status in
STUB_STATUS_<NAME>, after sleeping STUB_SLEEP_<NAME> seconds.
"""

import os
import sys
import time

NAME = __package__
time.sleep(float(os.environ.get("STUB_SLEEP_" + NAME.upper(), "0")))
print(NAME + " stub ran with " + " ".join(sys.argv[1:]))
print(NAME + " stub diagnostics", file=sys.stderr)
sys.exit(int(os.environ.get("STUB_STATUS_" + NAME.upper(), "0")))
