# SPDX-License-Identifier: Apache-2.0
# The Debian packages that scripts/test, scripts/demo and scripts/fuzz install
# when they are missing, in one place: each script sources this file and asks
# for the lists it needs. The README names the same packages.

# The launcher alone: QUILMARE_JAVA=OFF, QUILMARE_NETWORK_MANAGER=OFF.
quilmare_build_packages=(cmake make g++ nlohmann-json3-dev)
# The Java client and the demo JVM application (QUILMARE_JAVA).
quilmare_java_packages=(default-jdk-headless)
# The Java client as a Maven user builds on it, in the suite: Debian's Maven
# with its repository (/usr/share/maven-repo) and maven-repo-helper.
quilmare_java_test_packages=(maven-debian-helper maven-repo-helper)
# The NetworkManager module (sd-bus, found through pkg-config) and the demo
# plugin and its auth dialog (libnm, GTK 3) (QUILMARE_NETWORK_MANAGER).
quilmare_network_manager_packages=(libsystemd-dev pkgconf libnm-dev libgtk-3-dev)
# The tunnel's VPN editor plugin and its GTK 3 and GTK 4 editors
# (QUILMARE_NETWORK_MANAGER_EDITOR).
quilmare_editor_packages=(pkgconf libnm-dev libgtk-3-dev libgtk-4-dev libnma-dev libnma-gtk4-dev)
# The suite: GoogleTest and the D-Bus stand-ins (BUILD_TESTING); libnm
# through python3-gi, nmcli, the editors and nm-connection-editor under Xvfb
# with their screenshots.
quilmare_test_packages=(libgtest-dev dbus-daemon python3-dbus python3-dbusmock
  python3-gi gir1.2-nm-1.0 gir1.2-gtk-3.0 gir1.2-gtk-4.0 network-manager-gnome xvfb imagemagick xdotool)
# The NetworkManager roads of the demo and the suite: a private daemon in
# namespaces of its own.
quilmare_road_packages=(network-manager dbus-daemon dbus-bin polkitd iproute2 util-linux)
# clang, for the AddressSanitizer suite and the fuzz targets.
quilmare_clang_packages=(clang-14 libclang-rt-14-dev)
# The Debian packages' build and check (scripts/check-package).
quilmare_package_check_packages=(build-essential debhelper dpkg-dev devscripts lintian mmdebstrap git)

# Installs those of the packages named after `caller` (the script's name, for
# its messages) that are missing: as root with apt-get; as another user it
# only says which. Fails when any is still missing.
quilmare_install_missing() {
  local caller=$1 package
  shift
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  if ((EUID != 0)); then
    echo "$caller: missing Debian packages: ${missing[*]}" >&2
    echo "$caller: run as root, or first: sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
  echo "$caller: installing ${missing[*]}"
  if apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null; then
    return 0
  fi
  echo "$caller: installing ${missing[*]} failed (run: apt-get install ${missing[*]})" >&2
  return 1
}
