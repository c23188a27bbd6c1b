#!/usr/bin/env bash
# The main job on a built-in default: builds vizburn and composes an image of
# the bundled DVD-Video sample, then says where the image went. No drive is
# needed. Usage: scripts/demo.sh [OUTPUT.iso]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build

cmake --preset release >/dev/null
cmake --build --preset release -j "${VIZBURN_JOBS:-$(nproc)}" --target vizburn >/dev/null

out=${1:-out/sample.iso}
mkdir -p "$(dirname "$out")"
source=samples/dvd-video
./build/release/cli/vizburn write "$source" --iso "$out" --volume SAMPLE_DVD
bytes=$(stat -c %s "$out")
echo "The image of $source is at $(realpath "$out"): $((bytes / 2048)) sectors, $bytes bytes."

