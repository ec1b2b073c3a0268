#!/usr/bin/env bash
# Builds the Debian package from the build with CPack and checks it: it holds the same tree as an
# install into /usr, its dependencies come from the shared libraries the program links, and
# lintian reports no error.
# Usage: package.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/talviren-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed:
$(cat "$work/cpack.log")"
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
echo "Built $(basename "$deb")"

# The package's files are those of an install into /usr.
DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
installed=$(cd "$work/root" && find . -type f | sed 's|^\./|/|' | sort)
# dpkg-deb lists "perms owner size date time ./path"; regular files start with '-'.
packaged=$(dpkg-deb --contents "$deb" | awk '$1 ~ /^-/ { print $6 }' | sed 's|^\./|/|' | sort)
[ -n "$packaged" ] || fail "the package holds no files"
[ "$installed" = "$packaged" ] || fail "the package's files differ from the installed tree:
$(diff <(echo "$installed") <(echo "$packaged") || true)"
echo "The package holds the installed tree:"
echo "$packaged" | sed 's/^/  /'

# The dependencies come from the libraries the program links (dpkg-shlibdeps).
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libsodium23; do
    grep -Eq "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends lacks $library: $depends"
done

# lintian: errors fail the test; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || {
    cat "$work/lintian.log" >&2
    fail "lintian reports errors"
}
grep -v '^running with root privileges' "$work/lintian.log" || true
echo "lintian reports no error."
