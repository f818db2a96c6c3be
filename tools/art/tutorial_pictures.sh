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

# The step tutorials (watch, voice memos, sharing from other apps).
watch=(-fill '#14121A' -stroke none -draw 'roundrectangle 250,120 350,180 16,16' -draw 'roundrectangle 250,420 350,480 16,16'
       -draw 'roundrectangle 200,170 400,430 56,56' -fill '#2A2733' -draw 'roundrectangle 218,188 382,412 44,44'
       -fill '#14121A' -draw 'roundrectangle 398,260 414,300 6,6')
convert -size 600x600 xc:white "${watch[@]}" -fill '#E5484D' -draw 'circle 300,300 300,340' -fill white -draw 'roundrectangle 288,282 312,318 6,6' \
  -strip PNG8:"$out/apple_watch_tutorial_hero.png"
# The voice memo app's icon: a waveform on a dark tile.
wave=()
for i in 0 1 2 3 4 5 6 7 8; do
  hh=$(( (i % 4 + 1) * 22 )); x=$((160 + i * 32))
  wave+=(-draw "roundrectangle $x,$((300 - hh)) $((x + 14)),$((300 + hh)) 7,7")
done
convert -size 600x600 xc:white -fill '#14121A' -stroke none -draw 'roundrectangle 100,100 500,500 90,90' -fill '#E5484D' "${wave[@]}" \
  -strip PNG8:"$out/voice_memo_step_1.png"
memo_list=(-fill '#E4E1EC' -stroke none -draw 'roundrectangle 175,170 425,230 12,12' -draw 'roundrectangle 175,250 425,310 12,12')
phone voice_memo_step_2 "${memo_list[@]}" -fill '#E4E1EC' -draw 'roundrectangle 125,330 365,390 12,12' -fill '#3B82F6' -draw 'roundrectangle 365,330 425,390 12,12' \
  -fill '#6D4AFF59' -stroke "$ACCENT" -strokewidth 4 -draw 'circle 330,360 356,360' -stroke "$ACCENT" -strokewidth 6 -draw 'line 300,360 220,360'
phone voice_memo_step_3 "${memo_list[@]}" -fill '#F6F5FA' -stroke '#C9C2F2' -strokewidth 3 -draw 'roundrectangle 190,330 410,520 16,16' \
  -stroke none -fill "$ACCENT" -draw 'roundrectangle 205,345 395,385 10,10' -fill '#E4E1EC' -draw 'roundrectangle 205,400 395,440 10,10' -draw 'roundrectangle 205,455 395,495 10,10' \
  -fill '#6D4AFF59' -stroke "$ACCENT" -strokewidth 4 -draw 'circle 300,365 326,365'
# A share sheet: a row of app tiles, ours in the accent colour.
share_row() {
  local w=$1 h=$2 name=$3; shift 3
  convert -size ${w}x${h} xc:'#F6F5FA' -fill '#E4E1EC' -stroke none -draw "roundrectangle 20,20 $((w - 20)),60 12,12" \
    -fill '#C9C2F2' -draw "roundrectangle 30,90 110,170 20,20" -fill "$ACCENT" -draw "roundrectangle 130,90 210,170 20,20" \
    -fill white -draw 'circle 170,130 170,150' -fill '#C9C2F2' -draw "roundrectangle 230,90 310,170 20,20" \
    -fill '#E4E1EC' -draw "roundrectangle 20,$((h - 60)) $((w - 20)),$((h - 20)) 12,12" "$@" -strip PNG8:"$out/$name.png"
}
share_row 450 398 voice_memo_step_4 -fill '#6D4AFF59' -stroke "$ACCENT" -strokewidth 4 -draw 'circle 170,130 196,130'
share_row 620 300 share_sheet_visual -fill '#6D4AFF59' -stroke "$ACCENT" -strokewidth 4 -draw 'circle 170,130 196,130'
# The two chat apps, drawn as plain tiles of our own: a speech bubble and a paper plane.
convert -size 356x356 xc:white -fill '#2FB36B' -stroke none -draw 'roundrectangle 0,0 356,356 80,80' \
  -fill white -draw 'circle 178,170 178,80' -draw 'polygon 110,230 96,290 160,250' -strip PNG8:"$out/share_whatsapp_hero.png"
convert -size 356x356 xc:white -fill '#3B9EE0' -stroke none -draw 'roundrectangle 0,0 356,356 80,80' \
  -fill white -draw 'polygon 80,176 280,96 236,270 176,220 156,262 150,206' -strip PNG8:"$out/share_telegram_hero.png"
