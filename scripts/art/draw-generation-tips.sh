#!/bin/sh
# Draws the preview pictures of the generation page's three tips (ImageMagick): opening the pet
# home from the tray, the pet's own wallpapers, and the pet walking on the desktop. The same
# pictures serve both desktop families. Run from the repository root; writes qml/generation/.
set -eu
out=qml/generation
W=692
H=441

desk() {
  # A desktop with a soft pink-to-blue wallpaper and a taskbar.
  convert -size ${W}x${H} gradient:'#FFE3EE'-'#DCEBFF' \
    -fill '#F7F7F9' -draw "rectangle 0,$((H - 44)) $W,$H" \
    -fill '#E3E3E8' -draw "rectangle 0,$((H - 44)) $W,$((H - 43))" \
    -fill '#3A7BFF' -draw "roundrectangle 16,$((H - 34)) 40,$((H - 10)) 5,5" \
    -fill '#C9CCD6' -draw "roundrectangle 52,$((H - 34)) 76,$((H - 10)) 5,5" \
    -fill '#C9CCD6' -draw "roundrectangle 88,$((H - 34)) 112,$((H - 10)) 5,5" \
    "$1"
}

paw() {
  # A paw print centred at ($1, $2), scaled by $3, in colour $4.
  x=$1; y=$2; s=$3
  printf "fill %s circle %s,%s %s,%s circle %s,%s %s,%s circle %s,%s %s,%s circle %s,%s %s,%s circle %s,%s %s,%s" \
    "$4" \
    "$x" "$((y + 3 * s))" "$x" "$((y + 9 * s))" \
    "$((x - 8 * s))" "$((y - 5 * s))" "$((x - 8 * s))" "$((y - 2 * s))" \
    "$((x - 3 * s))" "$((y - 9 * s))" "$((x - 3 * s))" "$((y - 6 * s))" \
    "$((x + 3 * s))" "$((y - 9 * s))" "$((x + 3 * s))" "$((y - 6 * s))" \
    "$((x + 8 * s))" "$((y - 5 * s))" "$((x + 8 * s))" "$((y - 2 * s))"
}

# 1. The tray icon at the bottom right opens the pet home.
desk "$out/tip-windows-open-panel.png"
convert "$out/tip-windows-open-panel.png" \
  -fill '#C9CCD6' -draw "circle $((W - 120)),$((H - 22)) $((W - 120)),$((H - 15))" \
  -fill '#C9CCD6' -draw "circle $((W - 96)),$((H - 22)) $((W - 96)),$((H - 15))" \
  -fill '#FFE1EC' -stroke '#FF6FA3' -strokewidth 2 -draw "roundrectangle $((W - 82)),$((H - 36)) $((W - 54)),$((H - 8)) 7,7" \
  -stroke none -draw "$(paw $((W - 68)) $((H - 22)) 1 '#FF4F8B')" \
  -fill white -stroke '#E6E6EC' -strokewidth 2 -draw "roundrectangle $((W - 330)),60 $((W - 40)),$((H - 64)) 18,18" \
  -stroke none -fill '#FFF0F5' -draw "roundrectangle $((W - 318)),72 $((W - 52)),230 12,12" \
  -draw "$(paw $((W - 185)) 150 4 '#FF8DB5')" \
  -fill '#1A1A1A' -draw "roundrectangle $((W - 318)),246 $((W - 200)),262 8,8" \
  -fill '#D9D9DE' -draw "roundrectangle $((W - 318)),274 $((W - 120)),286 6,6" \
  -fill '#D9D9DE' -draw "roundrectangle $((W - 318)),296 $((W - 150)),308 6,6" \
  -fill '#1A1A1A' -stroke white -strokewidth 2 \
  -draw "polygon $((W - 62)),$((H - 16)) $((W - 62)),$((H + 8)) $((W - 56)),$((H + 2)) $((W - 50)),$((H + 12)) $((W - 46)),$((H + 10)) $((W - 52)),$((H))  $((W - 44)),$((H))" \
  "$out/tip-windows-open-panel.png"

# 2. A computer and a phone showing the pet's own wallpaper.
convert -size ${W}x${H} gradient:'#FFF3F7'-'#EEF4FF' \
  -fill '#2B2B33' -draw "roundrectangle 70,60 470,310 16,16" \
  -fill '#FFC2D8' -draw "rectangle 84,74 456,296" \
  -fill '#FFD9E6' -draw "circle 190,150 190,200" \
  -fill '#CFE3FF' -draw "circle 390,245 390,285" \
  -draw "$(paw 270 190 6 '#FF6FA3')" \
  -fill '#C9CCD6' -draw "rectangle 250,310 290,350" \
  -fill '#B5B9C6' -draw "roundrectangle 200,350 340,362 6,6" \
  -fill '#2B2B33' -draw "roundrectangle 510,110 630,370 18,18" \
  -fill '#CFE3FF' -draw "roundrectangle 518,126 622,354 12,12" \
  -fill '#FFD9E6' -draw "circle 570,190 570,225" \
  -draw "$(paw 570 270 3 '#3A7BFF')" \
  "$out/tip-windows-wallpaper.png"

# 3. "桌面行走" switched on: the pet walks along the taskbar, leaving paw prints.
desk "$out/tip-windows-active-mode.png"
convert "$out/tip-windows-active-mode.png" \
  -draw "$(paw 120 365 2 '#FFB3CD')" -draw "$(paw 170 352 2 '#FF9CBE')" \
  -draw "$(paw 220 365 2 '#FF84AF')" -draw "$(paw 270 352 2 '#FF6FA3')" \
  -fill '#FFB067' -draw "ellipse 380,330 62,40 0,360" \
  -fill '#FFB067' -draw "circle 445,290 445,325" \
  -fill '#FFB067' -draw "polygon 420,270 428,236 448,262" -draw "polygon 452,262 474,238 472,276" \
  -fill '#1A1A1A' -draw "circle 438,290 438,295" -draw "circle 458,290 458,295" \
  -fill '#FFB067' -draw "roundrectangle 340,350 356,392 8,8" -draw "roundrectangle 400,350 416,392 8,8" \
  -stroke '#FFB067' -strokewidth 10 -fill none -draw "bezier 320,320 290,300 300,270 280,250" -stroke none \
  -fill white -stroke '#E6E6EC' -strokewidth 2 -draw "roundrectangle 40,40 300,120 16,16" -stroke none \
  -fill '#1A1A1A' -draw "roundrectangle 60,66 180,82 8,8" \
  -fill '#D9D9DE' -draw "roundrectangle 60,92 150,102 5,5" \
  -fill '#FF4F00' -draw "roundrectangle 214,64 280,96 16,16" \
  -fill white -draw "circle 264,80 264,93" \
  "$out/tip-windows-active-mode.png"

for tip in open-panel wallpaper active-mode; do
  cp "$out/tip-windows-$tip.png" "$out/tip-macos-$tip.png"
done
