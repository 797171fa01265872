#!/bin/sh
# install BUILD: installs the configured tree under $DESTDIR (if set) and its
# prefix, first noting which folders do not exist yet, so that uninstall
# removes exactly what install made.
# uninstall BUILD: removes the installed files and those folders once empty.
set -eu
action=$1
BUILD=$2
installed="$BUILD/install_files.txt"
created="$BUILD/install_created_dirs.txt"

case "$action" in
install)
  prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$BUILD/CMakeCache.txt")
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  DESTDIR="$stage" cmake --install "$BUILD" >/dev/null
  : > "$created.new"
  # Every folder the install needs, the prefix itself included.
  (cd "$stage" && find . -type d) | sed 's|^\.||' | while read -r dir; do
    [ -n "$dir" ] || continue
    target="${DESTDIR:-}$dir"
    [ -d "$target" ] || echo "$target" >> "$created.new"
  done
  cmake --install "$BUILD"
  # cmake's manifest leaves DESTDIR out (and ends without a newline).
  { sed "s|^|${DESTDIR:-}|" "$BUILD/install_manifest.txt"; echo; } > "$installed.new"
  # What an earlier install made stays ours to remove.
  [ -f "$installed" ] && cat "$installed" >> "$installed.new"
  [ -f "$created" ] && cat "$created" >> "$created.new"
  sort -u "$installed.new" > "$installed"
  sort -u "$created.new" > "$created"
  rm -f "$installed.new" "$created.new"
  echo "Installed under ${DESTDIR:-}$prefix"
  ;;
uninstall)
  if [ ! -f "$installed" ]; then
    echo "Nothing to uninstall: $installed is missing (run make install first)" >&2
    exit 1
  fi
  while read -r file; do
    [ -n "$file" ] || continue
    if [ -f "$file" ] || [ -L "$file" ]; then
      rm -f "$file" && echo "Removed $file"
    fi
  done < "$installed"
  if [ -f "$created" ]; then
    # Deepest first; a folder that holds anything else stays.
    sort -r "$created" | while read -r dir; do
      rmdir "$dir" 2>/dev/null || true
    done
  fi
  rm -f "$installed" "$created" "$BUILD/install_manifest.txt"
  ;;
*)
  echo "usage: $0 install|uninstall BUILD" >&2
  exit 2
  ;;
esac
