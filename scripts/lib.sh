# Shared by the scripts: what the program needs from Debian, and how it is installed.
# shellcheck shell=bash

# Packages needed to build and run the program.
RUN_PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev libgl-dev libsodium-dev libicu-dev
    zlib1g-dev)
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
# The renderer that scripts/icons turns the SVG icon into the committed PNG sizes with, and
# ImageMagick, which packs the sizes of the Windows icon into one .ico file.
ICON_PACKAGES=(librsvg2-bin imagemagick)
ICON_SIZES=(48 128)
ICO_SIZES=(16 24 32 48 64 128 256)
# Packages the fuzz targets need on top: clang with libFuzzer and the sanitizer runtimes.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# Packages the Windows build needs: the MinGW-w64 cross compilers (the -posix ones: the win32
# thread model has no std::thread or std::mutex), Wine to run what they build, NSIS for the
# installer, and what building Qt and ICU from Debian's sources needs (dpkg-dev for apt-get
# source, perl for Qt's header sync), fonts for the windows
# under Wine, and what the Windows tests and the pictures of the window need.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev libz-mingw-w64-dev wine wine64 nsis dpkg-dev perl python3
    qt6-base-dev qt6-base-dev-tools cmake ninja-build pkg-config
    fonts-wine fonts-dejavu-core dovecot-imapd curl openssl xvfb xauth x11-utils imagemagick)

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
