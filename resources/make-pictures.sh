#!/bin/sh
# Draws the program's pictures with ImageMagick. The results are kept in
# the source tree next to this script, so building the program never needs
# ImageMagick: run this only to change a picture, and keep both.
set -eu
cd "$(dirname "$0")"

# The icons and the pictures of buttons and menu items: small pixel maps in
# pictures/*.xpm, drawn in the sixteen colours of the classic palette with a
# transparent ground, one letter a pixel. Each becomes a PNG of the same
# pixels; the paging arrow to the right is the left one mirrored.
# -strip and no time chunks: the same map always gives the same file.
png() {  # pixel map, picture, further operations
  from=$1 to=$2
  shift 2
  convert "$from" "$@" -strip -define png:exclude-chunks=date,time PNG32:"$to"
}
for map in pictures/*.xpm; do
  png "$map" "${map%.xpm}.png"
done
png pictures/arrow-left.xpm pictures/arrow-right.png -flop

# banner.jpg: 622 x 74, progressive JPEG (the window decodes it with libjpeg),
# a soft many-coloured gradient with a bevelled edge and the greeting in blue
# across the upper half. The lower half stays plain: the window lays its
# buttons over it.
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

# about.jpg: 85 x 90, progressive JPEG, the About dialog's picture: an
# address book on a pale blue ground, its cover holding a portrait card with
# two lines of writing, letter tabs at the edge of the pages, rings at the
# spine.
convert -size 85x90 gradient:'#E8F0FF-#A8B8E0' \
  -fill '#FFFFFF' -stroke '#000000' -strokewidth 1 -draw 'rectangle 22,10 74,82' \
  -stroke '#C0C0C0' -draw 'line 70,13 70,78' -draw 'line 25,78 70,78' \
  -fill '#000080' -stroke '#000000' -draw 'rectangle 12,6 66,80' \
  -stroke '#2040C0' -draw 'line 14,8 14,78' \
  -fill '#FF0000' -stroke '#000000' -draw 'rectangle 70,16 78,25' \
  -fill '#FFFF00' -draw 'rectangle 70,29 78,38' \
  -fill '#00C000' -draw 'rectangle 70,42 78,51' \
  -fill '#00C0FF' -draw 'rectangle 70,55 78,64' \
  -fill '#FFFFFF' -stroke '#000000' -draw 'rectangle 24,16 58,52' \
  -fill '#C08060' -stroke '#603020' -draw 'ellipse 41,29 7,8 0,360' \
  -fill '#4060A0' -stroke '#203060' -draw 'path "M 28,52 C 28,40 54,40 54,52 Z"' \
  -fill '#603020' -stroke none -draw 'path "M 34,27 C 34,18 48,18 48,27 C 46,23 36,23 34,27 Z"' \
  -stroke '#C0C0FF' -strokewidth 1 -draw 'line 24,60 56,60' -draw 'line 24,66 50,66' \
  -fill '#C0C0C0' -stroke '#000000' \
  -draw 'rectangle 7,14 17,18' -draw 'rectangle 7,32 17,36' \
  -draw 'rectangle 7,50 17,54' -draw 'rectangle 7,68 17,72' \
  -strip -quality 92 -interlace JPEG -sampling-factor 2x2 \
  about.jpg

# The icon for the desktop's icon theme.
./make-icons.sh
