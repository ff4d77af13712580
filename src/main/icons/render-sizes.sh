#!/usr/bin/env bash
# Renders the PNG sizes of the application icon from its SVG (run after editing the SVG and
# commit the result; rsvg-convert comes with librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/hicolor"
for size in 16 32 48 64 128 256; do
  mkdir -p "${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" scalable/apps/com.glintwell.na.svg -o "${size}x${size}/apps/com.glintwell.na.png"
done
