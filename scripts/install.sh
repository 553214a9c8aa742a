#!/bin/sh
# Installs Kestovar for the current user, or removes it again.
#
#   scripts/install.sh [PREFIX]              build a Release and install it
#   scripts/install.sh --uninstall [PREFIX]  remove it, keeping the book
#
# PREFIX is the program folder, by default ~/.local/opt/kestovar. Once the
# program has run, it also holds the user's book (Book.dat, Book.idx, and
# Book.bak after a change of the field widths) and settings (Kestovar.ini):
# installing again replaces the program and never touches them, and
# removing leaves them in place. Outside it: the menu entry and the icon in
# the user's data folder ($XDG_DATA_HOME, or ~/.local/share), and the
# autostart entry of the log-on birthday check, which the program itself
# writes ($XDG_CONFIG_HOME/autostart, or ~/.config/autostart), and a link
# in ~/.local/bin to each command installed beside the program
# (kestovar-vcard, kestovar-sync), so that they run by their bare names.
#
# --build-dir DIR installs what an existing build in DIR holds instead of
# building a Release.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd -P)
book_files="Book.dat Book.idx Book.bak Kestovar.ini Book.ids Sync.account Sync.state Sync.password Conflicts.vcf"
manifest=install_manifest.txt
# The folder inside the program folder where the new program is put
# together before it takes the old one's place.
staging=.kestovar-install

# Paths and desktop entry lines may hold backslashes, which echo may take
# for escapes.
say() {
  printf '%s\n' "$*"
}

die() {
  say "install.sh: $*" >&2
  exit 1
}

usage() {
  say "usage: scripts/install.sh [--build-dir DIR] [PREFIX]" >&2
  say "       scripts/install.sh --uninstall [PREFIX]" >&2
  exit 2
}

uninstall=false
build=""
prefix=""
while [ $# -gt 0 ]; do
  case $1 in
    --uninstall) uninstall=true ;;
    --build-dir)
      [ $# -ge 2 ] || usage
      build=$2
      shift
      ;;
    --) shift; break ;;
    -*) usage ;;
    *)
      [ -z "$prefix" ] || usage
      prefix=$1
      ;;
  esac
  shift
done
if [ $# -gt 0 ]; then
  [ -z "$prefix" ] && [ $# -eq 1 ] || usage
  prefix=$1
fi

# The user's folders, looked up as the program looks up its autostart folder.
absolute_or_empty() {
  case ${1:-} in /*) printf '%s' "$1" ;; esac
}
[ -n "$(absolute_or_empty "${HOME:-}")" ] || die "HOME is not set to an absolute folder"
data_home=$(absolute_or_empty "${XDG_DATA_HOME:-}")
data_home=${data_home:-$HOME/.local/share}
config_home=$(absolute_or_empty "${XDG_CONFIG_HOME:-}")
config_home=${config_home:-$HOME/.config}
menu_entry=$data_home/applications/kestovar.desktop
icon_theme=$data_home/icons/hicolor
autostart_entry=$config_home/autostart/Kestovar.desktop
bin_dir=$HOME/.local/bin

prefix=${prefix:-$HOME/.local/opt/kestovar}
case $prefix in /*) ;; *) prefix=$PWD/$prefix ;; esac
# Desktop entries are UTF-8 text, one key a line, and CMake takes a
# backslash in a path for a separator: such folders cannot be installed to.
case $prefix in
  *[[:cntrl:]]*) die "the folder name must not hold control characters: $prefix" ;;
  *\\*) die "the folder name must not hold a backslash: $prefix" ;;
esac
printf '%s' "$prefix" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1 ||
  die "the folder name must be UTF-8: $prefix"

# The Exec value that runs the program at $1: the path in double quotes,
# where a backslash keeps ", `, $ and itself literal, with "%" doubled as
# field codes require; then every backslash doubled once more, as in every
# string value of a desktop entry. The program writes its autostart entry's
# Exec the same way.
exec_value() {
  printf '"%s"' "$(printf '%s\n' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g' -e 's/\\/\\\\/g')"
}

# Replaces file $1 with standard input, so that it is there whole or not at all.
replace_file() {
  mkdir -p "$(dirname "$1")"
  cat >"$1.new" && mv -f "$1.new" "$1"
}

# The Exec line of desktop entry $1, nothing when there is none.
exec_line() {
  sed -n '/^Exec=/{p;q;}' "$1"
}

# The names listed in the program folder's manifest, one a line: plain names
# of files in that folder, never the book's or the settings'.
manifest_names() {
  [ -f "$prefix/$manifest" ] || return 0
  while IFS= read -r name || [ -n "$name" ]; do
    case $name in */* | . | .. | "") continue ;; esac
    case " $book_files " in *" $name "*) continue ;; esac
    printf '%s\n' "$name"
  done <"$prefix/$manifest"
}

# The commands among the installed names.
command_names() {
  manifest_names | grep '^kestovar-' || true
}

if $uninstall; then
  [ -d "$prefix" ] && prefix=$(cd "$prefix" && pwd -P)
  program=${prefix%/}/Kestovar
  exec_here=$(exec_value "$program")
  rm -rf "${prefix:?}/$staging"

  # The links on PATH go when they lead to this copy's commands.
  command_names | while IFS= read -r name; do
    if [ -L "$bin_dir/$name" ] && [ "$(readlink "$bin_dir/$name")" = "$prefix/$name" ]; then
      rm -f "$bin_dir/$name"
    fi
  done

  if [ -f "$prefix/$manifest" ]; then
    manifest_names | while IFS= read -r name; do
      rm -f "$prefix/$name"
    done
    rm -f "$prefix/$manifest"
    say "Removed the program from $prefix"
  else
    say "No installed program in $prefix"
  fi

  # The menu entry, the icon and the autostart entry are one per user; they
  # go only when they are this copy's, not another copy's of the program.
  if [ ! -f "$menu_entry" ]; then
    rm -f "$icon_theme"/*/apps/kestovar.png
  elif [ "$(exec_line "$menu_entry")" = "Exec=$exec_here" ]; then
    rm -f "$menu_entry" "$icon_theme"/*/apps/kestovar.png
    say "Removed the menu entry and the icon"
  else
    say "Left the menu entry and the icon: they start another copy ($(exec_line "$menu_entry"))"
  fi
  if [ -f "$autostart_entry" ]; then
    if [ "$(exec_line "$autostart_entry")" = "Exec=$exec_here /check" ]; then
      rm -f "$autostart_entry"
      say "Removed the birthday check at log-on"
    else
      say "Left $autostart_entry: it starts another copy ($(exec_line "$autostart_entry"))"
    fi
  fi

  kept=""
  for name in $book_files; do
    [ -e "$prefix/$name" ] && kept="$kept $name"
  done
  if [ -n "$kept" ]; then
    say "The book and the settings stay in $prefix:$kept"
  elif [ -d "$prefix" ] && rmdir "$prefix" 2>/dev/null; then
    say "Removed $prefix"
  fi
  exit 0
fi

if [ -z "$build" ]; then
  "$root/scripts/install-deps.sh"
  build=$root/build-release
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DKESTOVAR_TESTS=OFF -DKESTOVAR_BENCH=OFF
  cmake --build "$build" -j "$(nproc)"
fi
[ -f "$build/cmake_install.cmake" ] || die "no build in $build"

mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd -P)
program=${prefix%/}/Kestovar
old_names=$(manifest_names)

# The new program is installed into a folder of its own beside the old one,
# on the same file system, flushed to the disk, and then each file is
# renamed over the old one: an upgrade cut short (killed, a full disk, a
# power loss) leaves each program file old or new, never cut off half-way.
# What a run cut short left there goes first.
stage=${prefix%/}/$staging
rm -rf "$stage"
mkdir "$stage"
cmake --install "$build" --prefix "$stage"

# What was installed, by name, for the next upgrade and for removing it.
# CMake ends the list without a line break.
while IFS= read -r path || [ -n "$path" ]; do
  case $path in "$stage"/*) printf '%s\n' "${path##*/}" ;; esac
done <"$build/$manifest" | sort -u >"$stage/$manifest"
names="$(cat "$stage/$manifest") $manifest"
for name in $names; do
  sync -- "$stage/$name"
done
for name in $names; do
  mv -fT -- "$stage/$name" "$prefix/$name"
done
# The renames themselves.
sync -- "$prefix"
rm -rf "$stage"
# A file that the previous version installed and this one does not.
for name in $old_names; do
  manifest_names | grep -Fqx "$name" || rm -f "$prefix/$name"
done

for icon in "$root"/resources/icons/hicolor/*/apps/kestovar.png; do
  size=${icon%/apps/*}
  size=${size##*/}
  replace_file "$icon_theme/$size/apps/kestovar.png" <"$icon"
done

replace_file "$menu_entry" <<EOF
[Desktop Entry]
Type=Application
Version=1.4
Name=Кестовар
GenericName=Адресная книга
Comment=Адресная книга с напоминанием о днях рождения
Keywords=контакты;адреса;телефоны;дни рождения;
Exec=$(exec_value "$program")
Icon=kestovar
Terminal=false
Categories=Office;ContactManagement;
StartupWMClass=Kestovar
EOF

# The log-on check follows the program to where it now is.
if [ -f "$autostart_entry" ]; then
  autostart_exec="Exec=$(exec_value "$program") /check"
  if [ "$(exec_line "$autostart_entry")" != "$autostart_exec" ]; then
    KESTOVAR_EXEC=$autostart_exec awk '/^Exec=/ { print ENVIRON["KESTOVAR_EXEC"]; next } { print }' \
      "$autostart_entry" | replace_file "$autostart_entry"
    say "The birthday check at log-on now runs $program"
  fi
fi

# The commands by their bare names: a link in ~/.local/bin, which the
# desktop's log-in puts on PATH. A file there that is no link is the user's
# own and stays.
command_names | while IFS= read -r name; do
  mkdir -p "$bin_dir"
  if [ -L "$bin_dir/$name" ] || [ ! -e "$bin_dir/$name" ]; then
    ln -sfn "$prefix/$name" "$bin_dir/$name"
  else
    say "Left $bin_dir/$name: it is not a link to the program's command"
  fi
done
case ":${PATH:-}:" in
  *":$bin_dir:"*) ;;
  *) say "Add $bin_dir to PATH to run $(command_names | tr '\n' ' ')by name." ;;
esac

say "Kestovar is installed in $prefix and in the applications menu."
say "The book and the settings live in that folder: Book.dat, Book.idx, Kestovar.ini."
