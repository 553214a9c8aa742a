#!/bin/bash
# scripts/install.sh end to end, with the user's folders in a temporary
# folder: install the built program, start it, install again over a book
# written in between, upgrade with a copy cut short, remove it. Needs an X
# server ($DISPLAY, given by xvfb-run), a session bus of the test's own
# (given by dbus-run-session) and desktop-file-validate.
#
# usage: InstallTest.sh SOURCE_DIR BUILD_DIR "PROGRAM_FILE..."
set -u
src=$1
build=$2
program_files=$3

command -v desktop-file-validate >/dev/null || {
  echo "desktop-file-validate not found: skipped"
  exit 77
}

tmp=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM

# A folder name with what a desktop entry must quote or escape in it.
prefix="$tmp/opt/Мой \"\$1\" 100%"
exec_line='Exec="'"$tmp"'/opt/Мой \\"\\$1\\" 100%%/Kestovar"'
menu=$XDG_DATA_HOME/applications/kestovar.desktop
autostart=$XDG_CONFIG_HOME/autostart/Kestovar.desktop
book_files="Book.dat Book.idx Book.bak Kestovar.ini"

run_install() {
  "$src/scripts/install.sh" "$@" >"$tmp/install.log" 2>&1 || {
    cat "$tmp/install.log"
    fail "install.sh $* failed"
  }
}

# Names, one a line, sorted on one line.
sorted_line() {
  sort | tr '\n' ' '
}
# The names in the program folder.
folder_names() {
  (cd "$prefix" && ls -A | sorted_line)
}
# shellcheck disable=SC2086 # a list of plain names
program_names=$(printf '%s\n' $program_files install_manifest.txt | sorted_line)
book_names=$(printf '%s\n' $book_files | sorted_line)

# The autostart entry as the program writes it, for a copy elsewhere.
autostart_entry() {
  mkdir -p "$(dirname "$autostart")"
  cat >"$autostart" <<EOF
[Desktop Entry]
Type=Application
Name=Kestovar
Comment=Поздравления с днями рождения
Exec="/old/place/Kestovar" /check
Terminal=false
NoDisplay=false
X-GNOME-Autostart-enabled=true
EOF
}

# --- Installing ------------------------------------------------------------
autostart_entry
cp "$autostart" "$tmp/autostart.before"
run_install --build-dir "$build" "$prefix"

[ "$(folder_names)" = "$program_names" ] || fail "program folder holds: $(folder_names)"
[ -x "$prefix/Kestovar" ] || fail "Kestovar is not installed as a program"

if [ -f "$menu" ]; then
  desktop-file-validate "$menu" || fail "desktop-file-validate rejects the menu entry"
  grep -qxF "$exec_line" "$menu" || fail "menu entry: $(grep '^Exec=' "$menu"), expected $exec_line"
  for line in 'Name=Кестовар' 'Icon=kestovar' 'Categories=Office;ContactManagement;'; do
    grep -qxF "$line" "$menu" || fail "menu entry lacks $line"
  done
else
  fail "no menu entry"
fi

for size in 16 22 24 32 48 64 128 256; do
  icon=$XDG_DATA_HOME/icons/hicolor/${size}x$size/apps/kestovar.png
  # A PNG's width and height: big-endian words at bytes 16 and 20.
  dims=$(od -An -tu1 -j16 -N8 "$icon" 2>/dev/null | tr -s ' ')
  word=" 0 0 $((size / 256)) $((size % 256))"
  [ "$dims" = "$word$word" ] || fail "no ${size}x$size icon ($icon: $dims)"
done

# The commands beside the program run by their bare names from ~/.local/bin.
commands=$(printf '%s\n' $program_files | grep '^kestovar-' || true)
for name in $commands; do
  [ "$(readlink "$HOME/.local/bin/$name")" = "$(cd "$prefix" && pwd -P)/$name" ] ||
    fail "$HOME/.local/bin/$name does not lead to the installed $name"
  PATH=$HOME/.local/bin:$PATH "$name" --help >/dev/null || fail "$name does not run by its name"
done

desktop-file-validate "$autostart" || fail "desktop-file-validate rejects the rewritten autostart entry"
grep -qxF "$exec_line /check" "$autostart" || fail "autostart entry: $(grep '^Exec=' "$autostart")"
diff <(grep -v '^Exec=' "$tmp/autostart.before") <(grep -v '^Exec=' "$autostart") ||
  fail "the autostart entry changed beyond its Exec line"

# --- The installed program --------------------------------------------------
(cd "$tmp" && exec "$prefix/Kestovar" >"$tmp/program.log" 2>&1) &
pid=$!
window=""
for _ in $(seq 300); do
  # 0x400006 "Кестовар": ("Kestovar" "Kestovar")  623x422+0+0  +0+0
  window=$(xwininfo -root -tree 2>/dev/null | grep -F '"Кестовар": (' | head -n 1)
  [ -n "$window" ] && [ -f "$prefix/Book.dat" ] && break
  sleep 0.1
done
[ -f "$prefix/Book.dat" ] && [ -f "$prefix/Book.idx" ] || fail "the program made no book in $prefix"
wm_class=$(printf '%s\n' "$window" | sed -n 's/.*: ("[^"]*" "\([^"]*\)").*/\1/p')
grep -qxF "StartupWMClass=$wm_class" "$menu" ||
  fail "main window's class '$wm_class' is not the menu entry's $(grep '^StartupWMClass=' "$menu")"
kill "$pid" && wait "$pid" 2>/dev/null
pid=""
grep -q . "$tmp/program.log" && cat "$tmp/program.log"

# --- Installing again over a book ------------------------------------------
# Whatever the program folder's book, backup and settings hold, byte for
# byte and to the second, stays.
mkdir "$tmp/kept"
printf 'Kestovar book v1\0\12\17\17\17\50\40\62\62\17\20\0\1\0' >"$prefix/Book.dat"
printf '\342\345\362\360\356\342 \300.\300.\0\0\0\0\0\0\0' >>"$prefix/Book.dat"
printf '\0\0' >"$prefix/Book.idx"
printf 'older book\0\377' >"$prefix/Book.bak"
printf '[Kestovar]\r\nDay=7\r\nAlways=1\r\n' >"$prefix/Kestovar.ini"
touch -d '2001-02-03 04:05:06' "$prefix/Book.dat"
for name in $book_files; do cp -p "$prefix/$name" "$tmp/kept/"; done
run_install --build-dir "$build" "$prefix"
for name in $book_files; do
  cmp "$tmp/kept/$name" "$prefix/$name" || fail "installing again changed $name"
done
[ "$(stat -c %Y "$prefix/Book.dat")" = "$(stat -c %Y "$tmp/kept/Book.dat")" ] ||
  fail "installing again wrote Book.dat"

# --- An upgrade cut short --------------------------------------------------
# The copy of the program is cut off after 64 KiB: the limit on the size of
# a file ends the process that writes it, as a kill or a full disk would.
# Each program file is then the old one or the new one, whole, and the next
# run clears away what the cut copy left and installs.
mkdir "$tmp/old" "$tmp/new"
for name in $program_files; do
  cp -p "$prefix/$name" "$tmp/new/$name"
  printf 'the old %s\n' "$name" >"$prefix/$name"
  cp -p "$prefix/$name" "$tmp/old/$name"
done
if (ulimit -f 64 && exec "$src/scripts/install.sh" --build-dir "$build" "$prefix") \
  >"$tmp/install.log" 2>&1; then
  fail "the install cut short at 64 KiB went through; the test cuts nothing"
fi
for name in $program_files; do
  cmp -s "$tmp/old/$name" "$prefix/$name" || cmp -s "$tmp/new/$name" "$prefix/$name" ||
    fail "an upgrade cut short left $name neither old nor new: $(stat -c %s "$prefix/$name") bytes"
done
for name in $book_files; do
  cmp "$tmp/kept/$name" "$prefix/$name" || fail "an upgrade cut short changed $name"
done
run_install --build-dir "$build" "$prefix"
# shellcheck disable=SC2086 # lists of plain names
[ "$(folder_names)" = "$(printf '%s\n' $program_names $book_names | sorted_line)" ] ||
  fail "after an upgrade cut short and another, the program folder holds: $(folder_names)"
for name in $program_files; do
  cmp -s "$tmp/new/$name" "$prefix/$name" || fail "the upgrade after one cut short left $name old"
done

# --- Removing ---------------------------------------------------------------
run_install --uninstall "$prefix"
[ "$(folder_names)" = "$book_names" ] ||
  fail "after removing, the program folder holds: $(folder_names)"
for name in $book_files; do
  cmp "$tmp/kept/$name" "$prefix/$name" || fail "removing changed $name"
done
grep -qF "$prefix" "$tmp/install.log" || fail "removing does not say where the book is"
left=$(find "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$HOME/.local/bin" -type f -o -type l)
[ -z "$left" ] || fail "removing left: $left"

# Removing leaves an autostart entry that starts another copy, and a
# command of the user's own of the same name.
run_install --build-dir "$build" "$prefix"
own=$(printf '%s\n' $commands | head -n 1)
if [ -n "$own" ]; then
  rm -f "$HOME/.local/bin/$own"
  printf '#!/bin/sh\n' >"$HOME/.local/bin/$own"
  run_install --build-dir "$build" "$prefix"
  [ ! -L "$HOME/.local/bin/$own" ] || fail "installing replaced the user's own $own"
fi
autostart_entry
cp "$autostart" "$tmp/autostart.other"
run_install --uninstall "$prefix"
cmp -s "$tmp/autostart.other" "$autostart" || fail "removing took the autostart entry of another copy"
[ -z "$own" ] || [ -f "$HOME/.local/bin/$own" ] || fail "removing took the user's own $own"
[ ! -e "$menu" ] || fail "removing left its own menu entry"

[ "$failures" -eq 0 ] && echo "passed"
[ "$failures" -eq 0 ]
