#!/usr/bin/env bash
echo "pcsc-down: not built yet" >&2
exit 1
