#!/usr/bin/env bash
echo "pcsc-up: not built yet" >&2
exit 1
