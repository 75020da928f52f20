#!/usr/bin/env python3
"""Start the nuvradump protocol test server; see --help and README.md."""

import os
import sys

# Keep the source tree free of byte-code caches.
sys.dont_write_bytecode = True

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from nuvra_testserver.cli import main  # noqa: E402

if __name__ == '__main__':
    sys.exit(main())
