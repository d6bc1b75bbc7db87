#!/usr/bin/env bash
# Sets up, builds the release program and starts it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh release kel >/dev/null
exec ./build/release/kel "$@"
