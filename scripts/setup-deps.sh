#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Quillora need.
# Idempotent: quiet when everything is present; refreshes the package lists only when something is missing.
set -euo pipefail

packages=(
    build-essential g++ cmake ninja-build pkg-config make git ccache
    libgtest-dev libgmock-dev libbenchmark-dev
    nlohmann-json3-dev libicu-dev libcurl4-openssl-dev libssl-dev openssl zlib1g-dev
    libboost1.81-dev libcpp-httplib-dev curl nghttp2-server
    libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-x11 libglib2.0-bin
    opencc libopencc-dev libopencc-data
    qt6-base-dev libqt6svg6 libpulse-dev
    libxcb1-dev libxcb-ewmh-dev libxcb-xinput-dev libxcb-xtest0-dev libxcb-xfixes0-dev libxkbcommon-x11-dev
    libxcb-icccm4-dev
    fonts-noto-cjk fonts-noto-color-emoji xvfb
    # Desktop tests: a window manager, X11 clients, a tray host, a private audio server and speech.
    openbox xterm xclip xdotool x11-utils trayer xinput
    # A GTK text window for the paste tests (GTK fetches the clipboard the way most desktop applications do).
    python3-gi gir1.2-gtk-3.0
    # The desktop's accessibility bus, for what a screen reader sees of our controls.
    at-spi2-core
    pulseaudio pulseaudio-utils espeak-ng sox
    # Load for trying the desktop tests on a busy machine (stress-ng beside ctest -j).
    stress-ng
    # Opening URLs and files with the desktop's default handler.
    xdg-utils file
    # Vocabulary workbooks: streaming XML, and a spreadsheet library as the peer of the tests.
    libexpat1-dev python3-openpyxl
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "setup-deps: installing ${missing[*]}"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
