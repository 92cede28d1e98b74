"""``python -m corvane``: the command-line checker."""

import sys

from corvane.cli import main

sys.exit(main())
