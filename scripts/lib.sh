# Shared by the scripts: what the program needs from Debian, and how it is installed.
# shellcheck shell=bash

# Packages needed to build and run the program.
RUN_PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev libgl-dev libsodium-dev libicu-dev)
# Packages the tests need on top: the real IMAP server, the reference client, and openssl to make
# the test servers' throwaway certificates.
TEST_PACKAGES=(dovecot-imapd curl openssl)
# The formatter that scripts/format runs and the tests' format check uses.
FORMAT_PACKAGES=(clang-format)
# The X server that scripts/screenshot shows the window on.
SCREENSHOT_PACKAGES=(xvfb xauth)
# Packages the install tests need on top: the validators of the desktop entry and the AppStream
# metadata, and an X server with its tools to see the installed program's window.
INSTALL_TEST_PACKAGES=(desktop-file-utils appstream x11-utils "${SCREENSHOT_PACKAGES[@]}")
# Packages that building and checking the Debian package needs: dpkg-shlibdeps (dpkg-dev), file
# (CPack finds the programs to strip and to take dependencies from with it) and lintian.
PACKAGE_PACKAGES=(dpkg-dev file lintian)
# The renderer that scripts/icons turns the SVG icon into the committed PNG sizes with.
ICON_PACKAGES=(librsvg2-bin)
ICON_SIZES=(48 128)
# Packages the fuzz targets need on top: clang with libFuzzer and the sanitizer runtimes.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# Installs the named packages that are missing. As root it runs apt-get; otherwise it prints the
# one command to run and fails.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Run this once, then start again:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        return 1
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq || return 1
    apt-get install -y -qq --no-install-recommends "${missing[@]}" || return 1
}

project_root() {
    cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd
}
