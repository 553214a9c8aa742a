#!/bin/sh
# Draws the program's icon for the desktop's icon theme with ImageMagick, at
# the sizes that menus, docks and task bars ask for, into
# icons/hicolor/<size>x<size>/apps/kestovar.png next to this script; the
# install script copies that tree as it is. The results are kept in the
# source tree: run this only to change the icon, and keep both.
#
# The icon is the main window's: a navy address book with a label on the
# cover, letter tabs at the edge of the pages and rings at the spine. 16 and
# 32 are the window's own pixel pictures, pixel for pixel; the larger sizes
# are the same design drawn smooth at 256 and scaled down.
set -eu
cd "$(dirname "$0")"

out=icons/hicolor
mvg=""

# box X1 Y1 X2 Y2 INSIDE EDGE: pixels X1..X2, Y1..Y2, the outermost ones in
# the edge colour.
box() {
  mvg="$mvg fill $6 rectangle $1,$2 $3,$4"
  mvg="$mvg fill $5 rectangle $(($1 + 1)),$(($2 + 1)) $(($3 - 1)),$(($4 - 1))"
}
# bar X1 Y1 X2 Y2 COLOUR: pixels X1..X2, Y1..Y2 in one colour.
bar() { mvg="$mvg fill $5 rectangle $1,$2 $3,$4"; }

# pixels SIZE: the picture drawn so far, without smoothing.
pixels() {
  mkdir -p "$out/$1x$1/apps"
  convert -size "$1x$1" xc:none +antialias -draw "$mvg" -strip "PNG32:$out/$1x$1/apps/kestovar.png"
  mvg=""
}

# 32 x 32. The pages, showing behind the cover at the right and the bottom.
box 8 4 29 30 white black
bar 26 6 26 27 silver
bar 9 27 26 27 silver
# The cover, the label on it with two lines of writing.
box 4 2 25 28 navy black
bar 5 3 5 26 blue
box 10 7 22 15 white black
bar 12 10 20 10 navy
bar 12 12 17 12 navy
# The letter tabs and the rings of the binding.
box 26 6 29 9 red black
box 26 11 29 14 yellow black
box 26 16 29 19 lime black
box 26 21 29 24 aqua black
for y in 5 11 17 23; do box 2 "$y" 7 $((y + 2)) silver black; done
pixels 32

# 16 x 16.
box 4 2 15 15 white black
box 2 1 13 14 navy black
box 5 4 11 7 white black
box 13 3 15 5 red black
box 13 7 15 9 yellow black
box 13 11 15 13 lime black
for y in 3 7 11; do bar 1 "$y" 3 "$y" silver; done
pixels 16

# The 32 x 32 design at 256, smooth: each of its pixels is 8 x 8 here, the
# edges 6 wide and the corners rounded.
mvg="stroke black stroke-width 6 stroke-linejoin round"
# round X1 Y1 X2 Y2 INSIDE RADIUS: the box over the 32 x 32 design's pixels
# X1..X2, Y1..Y2, its edge stroked inside that area.
round() {
  mvg="$mvg fill $5 roundrectangle $(($1 * 8 + 3)),$(($2 * 8 + 3)) $(($3 * 8 + 5)),$(($4 * 8 + 5)) $6,$6"
}
# stroke X1 Y1 X2 Y2 COLOUR: a line through the centres of those pixels.
stroke() {
  mvg="$mvg push graphic-context stroke $5 stroke-width 8 stroke-linecap round"
  mvg="$mvg line $(($1 * 8 + 4)),$(($2 * 8 + 4)) $(($3 * 8 + 4)),$(($4 * 8 + 4)) pop graphic-context"
}
round 8 4 29 30 white 10
stroke 26 6 26 27 silver
stroke 9 27 26 27 silver
round 4 2 25 28 navy 10
stroke 5 3 5 26 blue
round 10 7 22 15 white 6
stroke 12 10 20 10 navy
stroke 12 12 17 12 navy
round 26 6 29 9 red 6
round 26 11 29 14 yellow 6
round 26 16 29 19 lime 6
round 26 21 29 24 aqua 6
for y in 5 11 17 23; do round 2 "$y" 7 $((y + 2)) silver 10; done
mkdir -p "$out/256x256/apps"
convert -size 256x256 xc:none -draw "$mvg" -strip "PNG32:$out/256x256/apps/kestovar.png"
for size in 128 64 48 24 22; do
  mkdir -p "$out/${size}x$size/apps"
  convert "$out/256x256/apps/kestovar.png" -filter Lanczos -resize "${size}x$size" -strip \
    "PNG32:$out/${size}x$size/apps/kestovar.png"
done
