"""A protocol test server for nuvradump: see tests/server/README.md."""
