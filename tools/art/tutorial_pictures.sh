#!/usr/bin/env bash
# Draws the tutorials' pictures (app/assets/images/tutorial/) with ImageMagick: a phone with the
# screen each step is about and a touch mark where the step acts. Run again after changing it.
set -euo pipefail
out="$(cd "$(dirname "$0")/../.." && pwd)/app/assets/images/tutorial"
mkdir -p "$out"

W=600 H=900
frame=(-fill '#F6F5FA' -stroke '#14121A' -strokewidth 10 -draw 'roundrectangle 150,60 450,860 48,48'
       -fill '#14121A' -stroke none -draw 'roundrectangle 255,80 345,104 12,12')

# phone NAME SCREEN-DRAWINGS... : the phone with extra drawing arguments on its screen.
phone() {
  local name=$1; shift
  convert -size ${W}x${H} xc:white "${frame[@]}" "$@" -strip PNG8:"$out/$name.png"
}
ACCENT='#6D4AFF'

home_grid=(-fill '#C9C2F2' -stroke none)
for r in 0 1 2 3; do for c in 0 1 2 3; do
  x=$((180 + c * 64)); y=$((150 + r * 80))
  home_grid+=(-draw "roundrectangle $x,$y $((x + 44)),$((y + 44)) 10,10")
done; done
lock_clock=(-fill '#14121A' -stroke none -draw 'roundrectangle 215,190 385,250 20,20' -fill '#F6F5FA' -draw 'rectangle 296,200 304,240')
widget_box=(-fill "$ACCENT" -stroke none -draw 'roundrectangle 180,470 420,600 24,24' -fill white -draw 'circle 300,535 300,560')

phone widget_home_step_1 "${home_grid[@]}" -fill '#6D4AFF59' -stroke "$ACCENT" -strokewidth 4 -draw 'circle 300,650 326,650'
phone widget_home_step_2 "${home_grid[@]}" -fill '#14121A' -draw 'roundrectangle 175,120 235,144 8,8' -fill '#6D4AFF59' -stroke "$ACCENT" -strokewidth 4 -draw 'circle 205,132 231,132'
phone widget_home_step_3 -fill '#E4E1EC' -draw 'roundrectangle 175,200 425,250 14,14' -draw 'roundrectangle 175,270 425,320 14,14' -fill "$ACCENT" -draw 'roundrectangle 175,340 425,390 14,14' -fill '#6D4AFF59' -stroke "$ACCENT" -strokewidth 4 -draw 'circle 300,365 326,365'
phone widget_home_step_4 -fill "$ACCENT" -draw 'roundrectangle 230,260 370,400 24,24' -fill '#C9C2F2' -draw 'circle 280,760 280,770' -draw 'circle 300,760 300,770' -draw 'circle 320,760 320,770' -fill '#6D4AFF59' -stroke "$ACCENT" -strokewidth 4 -draw 'circle 300,330 326,330'
phone widget_home_step_5 "${home_grid[@]}" "${widget_box[@]}"
phone widget_lock_step_1 "${lock_clock[@]}" -fill '#6D4AFF59' -stroke "$ACCENT" -strokewidth 4 -draw 'circle 300,620 326,620'
phone widget_lock_step_2 "${lock_clock[@]}" -fill '#14121A' -draw 'roundrectangle 230,700 370,750 24,24'
phone widget_lock_step_3 "${lock_clock[@]}" -fill none -stroke "$ACCENT" -strokewidth 6 -draw 'roundrectangle 200,280 400,340 16,16'
phone widget_lock_step_4 -fill '#E4E1EC' -draw 'roundrectangle 175,420 425,470 14,14' -fill "$ACCENT" -draw 'roundrectangle 175,490 425,540 14,14' -fill '#6D4AFF59' -stroke "$ACCENT" -strokewidth 4 -draw 'circle 300,515 326,515'
phone widget_lock_step_5 "${lock_clock[@]}" -fill "$ACCENT" -draw 'roundrectangle 215,285 275,335 12,12' -fill '#6D4AFF59' -stroke "$ACCENT" -strokewidth 4 -draw 'circle 245,310 271,310'
phone widget_lock_step_6 "${lock_clock[@]}" -fill "$ACCENT" -draw 'roundrectangle 215,285 275,335 12,12' -fill '#14121A' -draw 'roundrectangle 365,120 425,144 8,8' -fill '#6D4AFF59' -stroke "$ACCENT" -strokewidth 4 -draw 'circle 395,132 421,132'
phone widget_shortcut_step_1 "${lock_clock[@]}" -fill '#6D4AFF59' -stroke "$ACCENT" -strokewidth 4 -draw 'circle 300,620 326,620'
phone widget_shortcut_step_2 "${lock_clock[@]}" -fill '#14121A' -draw 'roundrectangle 230,700 370,750 24,24'
phone widget_shortcut_step_3 "${lock_clock[@]}" -fill '#E4E1EC' -draw 'circle 200,780 200,808' -draw 'circle 400,780 400,808' -fill '#14121A' -draw 'rectangle 196,768 204,792' -draw 'rectangle 188,776 212,784' -fill '#6D4AFF59' -stroke "$ACCENT" -strokewidth 4 -draw 'circle 200,780 226,780'
phone widget_shortcut_step_4 -fill '#E4E1EC' -draw 'roundrectangle 175,420 425,470 14,14' -fill "$ACCENT" -draw 'roundrectangle 175,490 425,540 14,14' -fill '#6D4AFF59' -stroke "$ACCENT" -strokewidth 4 -draw 'circle 300,515 326,515'
phone widget_shortcut_step_5 "${lock_clock[@]}" -fill "$ACCENT" -draw 'circle 200,780 200,808' -fill white -draw 'circle 200,780 200,790'
phone widget_home_preview "${home_grid[@]}" "${widget_box[@]}"
phone widget_lock_preview "${lock_clock[@]}" -fill "$ACCENT" -draw 'roundrectangle 215,285 275,335 12,12' -draw 'roundrectangle 285,285 385,335 12,12'
phone widget_shortcut_preview "${lock_clock[@]}" -fill "$ACCENT" -draw 'circle 200,780 200,808' -fill '#E4E1EC' -draw 'circle 400,780 400,808'

call_screen=(-fill '#14121A' -stroke none -draw 'circle 300,260 300,320' -fill '#2FB36B' -draw 'circle 300,720 300,756')
phone phone_call_intro "${call_screen[@]}" -fill "$ACCENT" -draw 'circle 420,140 420,180' -fill white -draw 'circle 420,140 420,156'
phone phone_call_step_1 "${call_screen[@]}" -fill '#E5484D' -draw 'circle 195,140 195,156' -fill '#6D4AFF59' -stroke "$ACCENT" -strokewidth 4 -draw 'circle 195,140 221,140'
phone phone_call_step_2 "${call_screen[@]}" -fill '#E5484D' -draw 'roundrectangle 190,400 410,450 20,20'
phone phone_call_step_3 -fill '#FFD66B' -stroke none -draw 'roundrectangle 175,160 425,220 14,14' -fill '#E4E1EC' -draw 'roundrectangle 175,240 425,300 14,14' -fill "$ACCENT" -draw 'roundrectangle 200,340 400,380 10,10'
phone phone_call_step_4 -fill '#E4E1EC' -stroke none -draw 'roundrectangle 165,560 435,840 30,30' -fill "$ACCENT" -draw 'roundrectangle 190,600 250,660 14,14' -fill '#6D4AFF59' -stroke "$ACCENT" -strokewidth 4 -draw 'circle 220,630 246,630'
phone phone_call_step_5 -fill '#E4E1EC' -stroke none -draw 'roundrectangle 175,170 425,210 10,10' -draw 'roundrectangle 175,230 385,260 10,10' -draw 'roundrectangle 175,280 405,310 10,10' -fill "$ACCENT" -draw 'roundrectangle 175,340 425,480 18,18'

phone online_meeting_step_1 -fill '#E4E1EC' -stroke none -draw 'roundrectangle 175,300 425,350 14,14' -fill '#2FB36B' -draw 'circle 400,325 400,338' -fill "$ACCENT" -draw 'roundrectangle 190,420 410,470 24,24' -fill '#6D4AFF59' -stroke "$ACCENT" -strokewidth 4 -draw 'circle 300,445 326,445'
phone online_meeting_step_2 -fill "$ACCENT" -stroke none -draw 'roundrectangle 175,170 425,250 18,18' -fill '#E4E1EC' -draw 'roundrectangle 175,280 425,330 14,14' -draw 'roundrectangle 175,350 425,400 14,14'
phone online_meeting_step_3 -fill '#14121A' -stroke none -draw 'roundrectangle 175,150 425,520 20,20' -fill '#F6F5FA' -draw 'roundrectangle 195,560 405,620 16,16' -fill "$ACCENT" -draw 'roundrectangle 320,575 395,605 12,12' -fill '#6D4AFF59' -stroke "$ACCENT" -strokewidth 4 -draw 'circle 358,590 384,590'
phone online_meeting_step_4 -fill '#14121A' -stroke none -draw 'roundrectangle 175,150 425,520 20,20' -fill '#E5484D' -draw 'circle 210,180 210,192' -fill "$ACCENT" -draw 'roundrectangle 175,560 425,640 18,18'
phone online_meeting_step_5 -fill '#E4E1EC' -stroke none -draw 'roundrectangle 175,170 425,210 10,10' -draw 'roundrectangle 175,230 385,260 10,10' -fill "$ACCENT" -draw 'roundrectangle 175,300 425,460 18,18' -fill '#2FB36B' -draw 'circle 300,560 300,600'
