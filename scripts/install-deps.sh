#!/usr/bin/env bash
# Installs every Debian 12 package Lumadex needs. Idempotent and non-interactive.
#   scripts/install-deps.sh run     what building and running the program needs
#   scripts/install-deps.sh test    the above plus what the tests and benchmarks need
#   scripts/install-deps.sh windows the cross toolchain and wine for the Windows layer's tests
#                                   (also part of "test")
set -euo pipefail

group=${1:-run}

run_pkgs=(
  # toolchain
  cmake g++ make pkg-config git
  # Qt 5.15 and the libraries behind the converters and the settings store
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev
  libsqlite3-dev libexiv2-dev libpoppler-cpp-dev libzip-dev libdeflate-dev libpugixml-dev libxml2-dev libicu-dev
  libgsf-1-dev libmobi-dev
  # the text files' encoding detector
  libuchardet-dev
  # archive members (.zip .rar .7z .tar .gz) and CHM help files
  libarchive-dev libchm-dev
  # the extraction worker's sandbox (seccomp filters)
  libseccomp-dev
  # .doc text, office fallback, desktop folders, CJK glyphs, Qt's own texts (buttons, dialogs) in Chinese
  antiword
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui python3-uno
  xdg-user-dirs fonts-noto-cjk qttranslations5-l10n
  # opening files with the desktop's applications (GIO), which needs the MIME database for file types
  libglib2.0-dev shared-mime-info
  # text recognition of pictures and scanned PDF pages: Tesseract, Leptonica, the Chinese and English
  # models and the orientation model
  libtesseract-dev libleptonica-dev tesseract-ocr-chi-sim tesseract-ocr-eng tesseract-ocr-osd
)

test_pkgs=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev doctest-dev
  xvfb xauth x11-utils xdotool imagemagick openssl hyperfine
  clang-format
  # fixture generators and black-box oracles used while developing (Gnumeric writes the BIFF5 .xls
  # fixtures, which LibreOffice only reads; xlrd is the .xls oracle)
  python3-docx python3-openpyxl xlsx2csv docx2txt gnumeric python3-xlrd
  # the .ppt fixtures of scripts/fixtures/ppt.py (OLE2 patching, Apache POI as a second writer) and the
  # .ppt oracle of bench/ppt (catppt)
  python3-olefile libapache-poi-java default-jdk-headless catdoc
  # the fuzz build (scripts/fuzz.sh): clang with libFuzzer, ASan and UBSan
  clang libfuzzer-14-dev
  # image, PDF and e-book fixtures and the PDF speed baseline; scanned-page fixtures and the recognition
  # benchmark's pages (img2pdf, the Noto CJK font)
  exiv2 python3-pil poppler-utils img2pdf fonts-noto-cjk
  # desktop entries: validation, a real launcher (gio) that reads their Exec lines, and the other
  # desktops' default-application lookup (xdg-mime)
  desktop-file-utils libglib2.0-bin xdg-utils
  # a tray host started after the window, and a real window manager for checks by hand under Xvfb
  trayer openbox
  # RTF fixtures written by AbiWord, and the RTF reader's speed baseline
  abiword unrtf
  # archive fixtures (7z writes .7z; RAR fixtures are written by our own script), CHM fixtures (chmcmd),
  # the HTML reader's speed baseline
  7zip fp-utils html2text
  # the large-folder benchmark's side-by-side scan and its open counts
  ripgrep strace
  # the content index's postings libraries measured side by side (bench/contentindex; SQLite is above)
  libxapian-dev
)

# The Windows layer: cross-built with mingw-w64 (posix threads), tested under wine inside Xvfb.
windows_pkgs=(
  g++-mingw-w64-x86-64-posix wine wine64 fonts-wine
  libxrender1 libxcursor1 libxi6 libxrandr2 libxcomposite1 libxinerama1 libxfixes3
  xvfb xauth doctest-dev cmake make
)

pkgs=("${run_pkgs[@]}")
if [ "$group" = test ]; then
  pkgs+=("${test_pkgs[@]}" "${windows_pkgs[@]}")
elif [ "$group" = windows ]; then
  pkgs=("${windows_pkgs[@]}")
elif [ "$group" != run ]; then
  echo "usage: $0 [run|test|windows]" >&2
  exit 2
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#pkgs[@]} packages present"
  exit 0
fi

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
