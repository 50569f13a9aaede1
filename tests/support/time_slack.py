"""Upper timing bounds grow by ZELVO_TEST_TIME_SLACK_MS (runs under valgrind, a sanitizer or a
loaded machine); lower bounds never move. The Python side of time_slack.h."""

import os


def late_tolerance_ms(base):
    """base milliseconds of lateness allowed, plus the slack the run was given."""
    return base + float(os.environ.get("ZELVO_TEST_TIME_SLACK_MS") or 0)
