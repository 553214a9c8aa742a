#!/bin/sh
# Draws the greeting window's banner with ImageMagick. The result is kept in
# the source tree next to this script, so building the program never needs
# ImageMagick: run this only to change the picture, and keep both.
#
# banner.jpg: 622 x 74, progressive JPEG (the window decodes it with libjpeg),
# a soft many-coloured gradient with a bevelled edge and the greeting in blue
# across the upper half. The lower half stays plain: the window lays its
# buttons over it.
set -eu
cd "$(dirname "$0")"

font=$(fc-match -f '%{file}' 'Liberation Serif:bold:italic')

convert \
  \( -size 1x1 xc:'#FFC8DC' xc:'#FFEAA8' xc:'#CCF5B8' xc:'#B8ECF8' xc:'#D4CCFF' xc:'#FFC8DC' \
     +append -filter triangle -resize '622x1!' -scale '622x74!' \) \
  \( -size 622x74 gradient:'#FFFFFF-#C8C8C8' \) \
  -compose multiply -composite +repage \
  -fill '#0020C0' -stroke '#FFFFFF' -strokewidth 1 -font "$font" -pointsize 34 \
  -gravity north -annotate +0+1 'С Днём рождения!' \
  -raise 3 \
  -strip -quality 92 -interlace JPEG -sampling-factor 2x2 \
  banner.jpg
