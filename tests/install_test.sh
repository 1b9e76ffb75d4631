#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the build into a temporary root with DESTDIR under the prefix /usr,
# as a package is made, and checks the result: exactly the expected files,
# directories, modes and links; the NetworkManager registration naming the
# installed plugin, when the build has the plugin; and, when the build has
# the Java client and the demo application, the demo road run by the
# installed launcher and the installed demo application.
#
# install_test.sh BUILD_DIR SOURCE_DIR BUNDLE_ID VERSION [--java] [--network-manager-plugin] [--module PATH]
#                 [--editor-plugin LIBDIR]
#
# PATH: the launcher's module, relative to the launcher's directory (one
# directory down at most). LIBDIR: the library directory under the prefix
# (lib, or lib/<multiarch> as Debian builds), whose NetworkManager/ holds the
# VPN editor plugin and its editors.
set -euo pipefail

build=$1 source=$2 bundle_id=$3 version=$4
shift 4
java=0 plugin=0 module= editor_libdir=
while (($#)); do
  case $1 in
    --java) java=1 ;;
    --network-manager-plugin) plugin=1 ;;
    --module) module=$2; shift ;;
    --editor-plugin) editor_libdir=$2; shift ;;
    *) echo "install_test: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

work=$(mktemp -d -t quilmare-install-test.XXXXXX)
trap 'rm -rf -- "$work"' EXIT
root="$work/root"

DESTDIR="$root" cmake --install "$build" --prefix /usr >"$work/install.log" ||
  { cat "$work/install.log"; echo "install_test: cmake --install failed" >&2; exit 1; }

# d/f MODE PATH for directories and files, l PATH -> TARGET for links.
{
  printf 'd 755 %s\n' usr usr/lib usr/lib/quilmare usr/lib/quilmare/PlugIns usr/share usr/share/man \
    usr/share/man/man1
  printf 'f 755 %s\n' usr/lib/quilmare/QuilmareLauncher "usr/lib/quilmare/PlugIns/$bundle_id"
  printf 'f 644 %s\n' usr/share/man/man1/QuilmareLauncher.1
  if ((java)); then
    printf 'd 755 %s\n' usr/share/java usr/share/quilmare-demo
    printf 'f 755 %s\n' usr/lib/quilmare/Quilmare-jvm
    printf 'f 644 %s\n' "usr/share/java/quilmare-control-$version.jar" usr/share/quilmare-demo/quilmare-demo.jar
    printf 'l usr/share/java/quilmare-control.jar -> quilmare-control-%s.jar\n' "$version"
    # The client's API pages, as the build made them.
    printf 'd 755 %s\n' usr/share/doc usr/share/doc/quilmare-control
    (cd "$build/client" && find api \( -type d -printf 'd 755 usr/share/doc/quilmare-control/%p\n' \) \
      -o -printf 'f 644 usr/share/doc/quilmare-control/%p\n')
  fi
  if ((plugin)); then
    printf 'd 755 %s\n' usr/lib/NetworkManager usr/lib/NetworkManager/VPN usr/libexec usr/share/dbus-1 usr/share/dbus-1/system.d
    printf 'f 755 %s\n' usr/libexec/nm-quilmare-service usr/libexec/nm-quilmare-auth-dialog
    printf 'f 644 %s\n' "usr/lib/NetworkManager/VPN/$bundle_id.name" "usr/share/dbus-1/system.d/$bundle_id.conf"
  fi
  if [[ -n "$module" ]]; then
    [[ "$module" != */* ]] || printf 'd 755 %s\n' "usr/lib/quilmare/${module%/*}"
    printf 'f 644 %s\n' "usr/lib/quilmare/$module"
  fi
  if [[ -n "$editor_libdir" ]]; then
    directory=usr
    for part in ${editor_libdir//\// } NetworkManager; do
      directory+=/$part
      printf 'd 755 %s\n' "$directory"
    done
    printf "f 644 $directory/%s\n" libnm-vpn-plugin-quilmare.so libnm-vpn-plugin-quilmare-editor.so \
      libnm-gtk4-vpn-plugin-quilmare-editor.so
  fi
} | sort -u >"$work/expected"
find "$root" -mindepth 1 \( -type d -printf 'd %m %P\n' \) -o \( -type f -printf 'f %m %P\n' \) \
  -o \( -type l -printf 'l %P -> %l\n' \) -o -printf '? %P\n' | sort >"$work/installed"
if ! diff -u "$work/expected" "$work/installed"; then
  echo "install_test: the installed layout differs from the expected one (- expected, + installed)" >&2
  exit 1
fi

if ((plugin)); then
  name_file="$root/usr/lib/NetworkManager/VPN/$bundle_id.name"
  for line in '[VPN Connection]' "service=$bundle_id" 'program=/usr/libexec/nm-quilmare-service' \
    'supports-safe-private-file-access=true' '[GNOME]' 'auth-dialog=/usr/libexec/nm-quilmare-auth-dialog' \
    'supports-external-ui-mode=true' 'supports-hints=true'; do
    grep -qxF -- "$line" "$name_file" ||
      { echo "install_test: $bundle_id.name lacks the line $line:" >&2; cat "$name_file" >&2; exit 1; }
  done
  # The editor plugin, by its file name in libnm's plugin directory.
  editor_line=plugin=
  [[ -z "$editor_libdir" ]] || editor_line=plugin=libnm-vpn-plugin-quilmare.so
  sed -n '/^\[libnm\]$/,/^\[/p' "$name_file" | grep -qxF -- "$editor_line" ||
    { echo "install_test: $bundle_id.name lacks [libnm] $editor_line:" >&2; cat "$name_file" >&2; exit 1; }
else
  echo "install_test: this build has no NetworkManager plugin; its program and registration are not expected"
fi

# The installed demo application, on the installed client's jar, run by the
# installed launcher.
if ((java)); then
  QUILMARE_DEMO_INSTALLATION="$root/usr/lib/quilmare" "$source/scripts/demo" "$build"
else
  echo "install_test: this build has no Java client and no demo application; the demo road is not run"
fi
