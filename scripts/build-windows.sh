#!/usr/bin/env bash
echo "build-windows: not built yet" >&2
exit 1
