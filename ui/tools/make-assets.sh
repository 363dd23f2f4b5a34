#!/usr/bin/env bash
# Draws the page's pictures and its looping hero clip: a night road under
# sodium street lamps, in the theme's colours. Run once by hand after changing
# the drawing (needs Debian's imagemagick, ffmpeg and libgdk-pixbuf2.0-bin);
# the outputs are committed, so the build needs none of them (the icon also
# needs librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/.."
out=public/assets/images
mkdir -p "$out"
im=/usr/bin/convert # the real ImageMagick, not a wrapper earlier in PATH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# scene W H SEED OUT: the road scene at any size, lamps receding to a vanishing point.
scene() {
  local w=$1 h=$2 seed=$3 outfile=$4
  local vx=$((w * 64 / 100)) vy=$((h * 56 / 100))
  # sky: dusk blue at the top, a warm haze at the horizon
  "$im" -size "${w}x${vy}" gradient:'#0c1522'-'#2d4258' \
    \( -size "${w}x$((h - vy))" gradient:'#2a3340'-'#0d1013' \) -append "$work/sky.png"
  # far hills and roofs
  local hills="" x
  hills="0,$vy"
  for ((x = 0; x <= w; x += w / 24)); do
    hills+=" $x,$((vy - (RANDOM % (h / 14)) - h / 60))"
  done
  hills+=" $w,$vy $w,$h 0,$h"
  # road towards the vanishing point
  local road="$((w * 30 / 100)),$h $((vx - w / 200)),$vy $((vx + w / 200)),$vy $((w * 118 / 100)),$h"
  local kerb="stroke '#4a555f' stroke-width $((w / 640 + 1)) line $((w * 42 / 100)),$h $((vx - w / 400)),$vy"
  # lamps: posts along the road's right edge, nearer ones taller and further apart
  local lamps="" glows="" cores="" pools="" i
  for ((i = 0; i < 10; i++)); do
    local t=$((88 - i * 9))                 # nearness, percent
    local s=$((t * t))                      # perspective, per 10000
    local base=$((vy + (h - vy) * s / 10000))
    local lx=$((vx + (w * 118 / 100 - vx) * s / 10000 - w / 200))
    local top=$((base - h * 60 / 100 * t / 100 - 2))
    local arm=$((w / 34 * t / 100 + 2))
    local r=$((w / 400 * t / 100 + 1))
    lamps+=" line $lx,$base $lx,$top line $lx,$top $((lx - arm)),$((top + arm / 4))"
    glows+=" circle $((lx - arm)),$((top + arm / 4 + r)) $((lx - arm + r * 12)),$((top + arm / 4 + r))"
    pools+=" ellipse $((lx - arm * 2)),$base $((arm * 3)),$((arm / 2 + 1)) 0,360"
    cores+=" circle $((lx - arm)),$((top + arm / 4 + r)) $((lx - arm + r)),$((top + arm / 4 + r))"
  done
  RANDOM=$seed
  "$im" -size "${w}x${h}" xc:black -fill '#f5a33b' -draw "$glows" -blur 0x$((w / 80)) \
    \( -size "${w}x${h}" xc:black -fill '#c46a12' -draw "$glows $pools" -blur 0x$((w / 25)) \) \
    -compose screen -composite \( -size "${w}x${h}" xc:black -fill '#ffe2b0' -draw "$cores" -blur 0x1 \) \
    -compose screen -composite "$work/glow.png"
  "$im" -size "$((w / 4))x$((h / 4))" -seed "$seed" plasma:'#000000-#3a4350' -colorspace Gray -blur 0x6 \
    -resize "${w}x${h}!" "$work/fog.png"
  "$im" "$work/sky.png" \
    -fill '#111820' -draw "polygon $hills" \
    -fill '#1a2026' -draw "polygon $road" \
    -draw "$kerb" \
    -fill none -stroke '#07090b' -strokewidth $((w / 400 + 2)) -draw "$lamps" \
    \( "$work/fog.png" -evaluate multiply 0.45 \) -compose screen -composite \
    \( "$work/glow.png" \) -compose screen -composite \
    -attenuate 0.25 +noise Gaussian -quality 82 "$outfile"
}

RANDOM=7
scene 1920 1080 7 "$out/ostrel-hero.jpg"
RANDOM=11
scene 640 360 11 "$out/ostrel-news-1.jpg"
# The second card: the same road in a colder light.
RANDOM=23
scene 640 360 23 "$work/news2.jpg"
"$im" "$work/news2.jpg" -modulate 90,60,170 -quality 82 "$out/ostrel-news-2.jpg"

# The sidebar's picture: the hero at the size its box needs (44 px at up to
# twice the density), so the first paint decodes a few kB instead of the hero.
gdk-pixbuf-thumbnailer -s 176 "$out/ostrel-hero.jpg" "$out/ostrel-thumb.png"

# The clip: a slow push towards the lamps with the fog drifting, 12 s at 24 fps.
"$im" "$out/ostrel-hero.jpg" -resize 1600x900 "$work/still.png"
filter="[0:v]scale=1600:900,zoompan=z='1+0.08*on/288':x='iw/2-(iw/zoom/2)+iw*0.04*on/288':y='ih/2-(ih/zoom/2)':d=1:s=1280x720:fps=24,format=yuv420p[v]"
ffmpeg -v error -y -loop 1 -framerate 24 -i "$work/still.png" -filter_complex "$filter" -map '[v]' -t 12 \
  -c:v libx264 -preset slow -crf 30 -movflags +faststart -an "$out/hero-720.h264.mp4"
ffmpeg -v error -y -i "$out/hero-720.h264.mp4" -c:v libsvtav1 -preset 8 -crf 45 -an "$out/hero-720.av1.webm"

# The window icon: the logo as a PNG, so the program needs no SVG library to
# show it (that library alone costs several MB of memory at start).
rsvg-convert -w 256 -h 256 public/assets/logo.svg -o public/assets/icon.png

ls -l "$out"
