#!/usr/bin/env bash
# Draws the splash logo (app/assets/images/app/) with ImageMagick: the app mark
# (app_icons/welcome_page_logo_v2.png) over the app's name. app_loading_white.png is for the light
# splash (dark name), app_loading_indigo.png for the dark one (light name). Run again after changing it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
mark="$root/app/assets/app_icons/welcome_page_logo_v2.png"
out="$root/app/assets/images/app"
mkdir -p "$out"

# logo NAME TEXT-COLOUR : a 400 × 280 picture, the mark 176 wide at the top, the name under it.
logo() {
  convert -size 400x280 xc:none \
    \( "$mark" -resize 176x176 \) -gravity north -geometry +0+8 -composite \
    -font DejaVu-Sans-Bold -pointsize 52 -fill "$2" -gravity south -annotate +0+14 'Tessivane' \
    -strip -colors 96 -define png:compression-level=9 "$out/$1.png"
}
logo app_loading_white '#14121A'
logo app_loading_indigo '#F6F5FA'
