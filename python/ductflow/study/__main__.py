"""python3 -m ductflow.study: the study tool, as a batch task starts it."""

import sys

from .command import main

sys.exit(main())
