#!/usr/bin/env bash
echo "velquist~ demo: the Pd object is not built yet." >&2
exit 1
