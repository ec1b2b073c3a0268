#!/usr/bin/env bash
# talviren-imap-get runs the engine without a window: it must link neither Qt Widgets nor Qt Gui
# (nor anything that pulls them in), while it does link Qt Core and Network.
# Usage: links_no_widgets.sh PATH-TO-talviren-imap-get
set -euo pipefail
tool=$1
libraries=$(ldd "$tool")
if grep -Ei 'libQt6(Widgets|Gui|OpenGL)' <<<"$libraries"; then
    echo "talviren-imap-get links a GUI library (above)" >&2
    exit 1
fi
for needed in libQt6Core libQt6Network; do
    if ! grep -q "$needed" <<<"$libraries"; then
        echo "talviren-imap-get does not link $needed: the check looks at the wrong file" >&2
        exit 1
    fi
done
echo "talviren-imap-get links Qt Core and Network, and no GUI library"
