#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the installed tree: every file is in its
# place, the desktop entry and the AppStream metadata validate, the icons have their sizes, and the
# installed program starts, offscreen and on an X server (Xvfb), and shows its window with its icon.
# Usage: installed_tree.sh BUILD_DIR
set -euo pipefail
build=$1
id=com.talviren.ImapDownloader
title="TALVIREN IMAP DOWNLOADER"

work=$(mktemp -d "${TMPDIR:-/tmp}/talviren-install-XXXXXX")
program_pid=
cleanup() {
    if [ -n "$program_pid" ]; then
        kill "$program_pid" 2>/dev/null || true
        wait "$program_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

# ---- The tree ----
expected=(
    bin/talviren-imap-downloader
    bin/talviren-imap-get
    share/applications/$id.desktop
    share/metainfo/$id.metainfo.xml
    share/icons/hicolor/scalable/apps/$id.svg
    share/icons/hicolor/48x48/apps/$id.png
    share/icons/hicolor/128x128/apps/$id.png
    share/doc/talviren-imap-downloader/README.md
    share/doc/talviren-imap-downloader/copyright
    share/doc/talviren-imap-downloader/changelog.gz
    share/man/man1/talviren-imap-downloader.1.gz
    share/man/man1/talviren-imap-get.1.gz
)
for file in "${expected[@]}"; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
done
[ -x "$prefix/bin/talviren-imap-downloader" ] || fail "the program is not executable"
# Nothing else is installed: the list above is the whole tree.
installed=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
listed=$(printf '%s\n' "${expected[@]}" | sort)
[ "$installed" = "$listed" ] || fail "the installed tree differs from the list:
$(diff <(echo "$listed") <(echo "$installed") || true)"
for gz in share/doc/talviren-imap-downloader/changelog.gz share/man/man1/talviren-imap-downloader.1.gz \
    share/man/man1/talviren-imap-get.1.gz
do
    gzip -t "$prefix/$gz" || fail "$gz is damaged"
done

# ---- Validators ----
desktop-file-validate "$prefix/share/applications/$id.desktop" ||
    fail "desktop-file-validate rejects the desktop entry"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$id.metainfo.xml" ||
    fail "appstreamcli rejects the metadata"
# The entry starts the installed program and names the installed icon.
entry="$prefix/share/applications/$id.desktop"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ -x "$prefix/bin/${exec_line%% *}" ] || fail "Exec=$exec_line is not an installed program"
[ "$(sed -n 's/^Icon=//p' "$entry")" = "$id" ] || fail "Icon= does not name the installed icon"

# ---- Icons: a PNG of the size its folder says ----
png_size() { # width x height from the PNG header (IHDR, big-endian, bytes 16..23)
    od -An -tu1 -j16 -N8 "$1" |
        awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}
for size in 48 128; do
    png="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
    [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "$png is no PNG"
    [ "$(png_size "$png")" = "${size}x${size}" ] || fail "$png is $(png_size "$png")"
done
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/$id.svg" || fail "the SVG icon is no SVG"

# ---- The installed program starts ----
# Its own home, configuration and runtime folders: it is one copy per user, and it must not meet
# another copy or another test's files.
user_dirs() {
    local dir=$1
    mkdir -p "$dir/home/.config" "$dir/runtime"
    chmod 700 "$dir/runtime"
}
# Waits (bounded) until the program holds its single-instance socket and, a second later, still
# runs.
wait_started() {
    local runtime=$1
    for _ in $(seq 300); do
        [ -S "$runtime/$title.socket" ] && break
        kill -0 "$program_pid" 2>/dev/null || fail "the installed program ended at start"
        sleep 0.1
    done
    [ -S "$runtime/$title.socket" ] || fail "the installed program did not start within 30 s"
    sleep 1
    kill -0 "$program_pid" 2>/dev/null || fail "the installed program ended after starting"
}
stop_program() {
    kill "$program_pid"
    wait "$program_pid" 2>/dev/null || true
    program_pid=
}

offscreen="$work/offscreen"
user_dirs "$offscreen"
(cd "$offscreen" && exec env HOME="$offscreen/home" XDG_CONFIG_HOME="$offscreen/home/.config" \
    XDG_RUNTIME_DIR="$offscreen/runtime" QT_QPA_PLATFORM=offscreen \
    "$prefix/bin/talviren-imap-downloader") &
program_pid=$!
wait_started "$offscreen/runtime"
stop_program
echo "The installed program started offscreen."

# On an X server the window itself can be seen: mapped, with its title and an icon.
x="$work/x"
user_dirs "$x"
cat >"$work/on-x.sh" <<'SCRIPT'
#!/usr/bin/env bash
# Runs inside xvfb-run: starts the program, waits for its window and describes it.
set -u
"$1" &
pid=$!
found=1
for _ in $(seq 300); do
    if xwininfo -root -tree 2>/dev/null | grep -q "\"$2\""; then
        found=0
        break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if [ $found -eq 0 ]; then
    sleep 0.5
    xwininfo -name "$2"
    xprop -name "$2" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)'
fi
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit $found
SCRIPT
chmod +x "$work/on-x.sh"
# In a sanitizer build, strict string checks would stop the program inside libxkbcommon-x11, which
# copies a bounded, unterminated name out of the X server's reply with strndup(); that is the
# system library's affair, so those checks are left out on the X server (later options win).
x_asan_options="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
(cd "$x" && exec env HOME="$x/home" XDG_CONFIG_HOME="$x/home/.config" XDG_RUNTIME_DIR="$x/runtime" \
    ASAN_OPTIONS="$x_asan_options" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$work/on-x.sh" "$prefix/bin/talviren-imap-downloader" "$title") >"$work/window.txt" 2>&1 ||
    fail "no window titled \"$title\" appeared on the X server:
$(cat "$work/window.txt")"
grep -q "Map State: IsViewable" "$work/window.txt" || fail "the window is not shown:
$(cat "$work/window.txt")"
for size in 48 128; do
    grep -q "Icon ($size x $size)" "$work/window.txt" || fail "the window's icon has no $size pixel size:
$(cat "$work/window.txt")"
done
echo "The installed program showed its window on an X server:"
grep -E "xwininfo: Window id|Map State|Icon \(" "$work/window.txt" | sed 's/^ */  /'
echo "The installed tree is complete and valid."
