#!/usr/bin/env bash
# Draws pictures made from the app mark (app_icons/welcome_page_logo_v2.png) with ImageMagick:
#   app_icons/app_icon_new.png                 the app icon over the share page's QR code (192 × 192);
#   images/features/mac_app_drawer_hero.png    the web-access drawer's hero: a laptop on a soft
#                                              violet ground, the app mark on its screen (1200 × 540);
#   images/tutorial/calendar-auto-join-intro-hero.png
#                                              the calendar auto-join introduction's picture (600 × 390).
# Run again after changing it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
mark="$root/app/assets/app_icons/welcome_page_logo_v2.png"
mkdir -p "$root/app/assets/images/features"

convert "$mark" -resize 192x192 -strip -define png:compression-level=9 "$root/app/assets/app_icons/app_icon_new.png"

ACCENT='#6D4AFF'
convert -size 1200x540 gradient:'#F1EDFF'-'#D9CFFF' \
  -fill '#FFFFFF80' -stroke none -draw 'circle 180,90 180,250' -draw 'circle 1060,470 1060,640' \
  -fill '#14121A' -draw 'roundrectangle 330,110 870,440 26,26' \
  -fill '#F6F5FA' -draw 'roundrectangle 350,130 850,420 12,12' \
  -fill '#E4E1EC' -draw 'roundrectangle 380,160 540,390 12,12' \
  -fill '#C9C2F2' -draw 'roundrectangle 400,185 520,205 6,6' -draw 'roundrectangle 400,225 500,245 6,6' \
  -draw 'roundrectangle 400,265 520,285 6,6' -draw 'roundrectangle 400,305 480,325 6,6' \
  -fill "$ACCENT" -draw 'roundrectangle 740,360 820,395 10,10' \
  \( "$mark" -resize 150x150 \) -gravity northwest -geometry +620+190 -composite \
  -fill '#2A2733' -draw 'polygon 270,448 930,448 990,492 210,492' \
  -fill '#14121A' -draw 'roundrectangle 210,488 990,506 9,9' \
  -fill '#4A4656' -draw 'roundrectangle 540,452 660,462 5,5' \
  -strip +dither -colors 128 -define png:compression-level=9 "$root/app/assets/images/features/mac_app_drawer_hero.png"

# images/tutorial/calendar-auto-join-intro-hero.png: the calendar auto-join introduction's picture,
# a month sheet whose meetings carry the note-taker's mark, one of them being joined (600 × 390).
mkdir -p "$root/app/assets/images/tutorial"
cal=(-fill '#FFFFFF' -stroke '#E4E1EC' -strokewidth 3 -draw 'roundrectangle 90,40 510,350 28,28'
     -stroke none -fill "$ACCENT" -draw 'roundrectangle 90,40 510,110 28,28' -draw 'rectangle 90,80 510,110'
     -fill '#FFFFFF' -draw 'roundrectangle 170,22 186,70 8,8' -draw 'roundrectangle 414,22 430,70 8,8'
     -fill '#E4E1EC')
for r in 0 1 2; do for c in 0 1 2 3 4; do
  x=$((122 + c * 76)); y=$((136 + r * 68))
  cal+=(-draw "roundrectangle $x,$y $((x + 52)),$((y + 44)) 10,10")
done; done
convert -size 600x390 xc:none "${cal[@]}" \
  -fill '#C9C2F2' -draw 'roundrectangle 198,136 250,180 10,10' -draw 'roundrectangle 350,272 402,316 10,10' \
  -fill "$ACCENT" -draw 'roundrectangle 274,204 326,248 10,10' \
  \( "$mark" -resize 30x30 \) -gravity northwest -geometry +285+211 -composite \
  -fill '#1F8A4C' -stroke '#FFFFFF' -strokewidth 6 -draw 'circle 470,318 470,352' \
  -stroke '#FFFFFF' -strokewidth 8 -fill none -draw 'polyline 452,318 465,331 489,306' \
  -strip +dither -colors 96 -depth 8 -define png:compression-level=9 "$root/app/assets/images/tutorial/calendar-auto-join-intro-hero.png"
