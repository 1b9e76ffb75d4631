#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds applications on the installed Java client as their developers do:
#   - the build is installed into a temporary root (cmake --install, DESTDIR),
#     and its jar and pom are put into the Maven repository with
#     maven-repo-helper, as debian/rules does;
#   - an application whose pom depends on com.quilmare:quilmare-control is
#     built with Debian's Maven, offline, with /etc/maven/settings-debian.xml,
#     on /usr/share/maven-repo with that artifact added, and run;
#   - an application that is a named module requiring com.quilmare.control is
#     compiled and run on the module path.
# Each application makes settings with the builder and asks a launcher that
# is not there for its status, and prints what it was told.
#
# maven_build.sh BUILD_DIR SOURCE_DIR VERSION JAVA JAVAC
set -euo pipefail

build=$1 source_dir=$2 version=$3 java=$4 javac=$5
work=$(mktemp -d -t quilmare-maven.XXXXXX)
trap 'rm -rf -- "$work"' EXIT
fail() {
  echo "maven_build: $*" >&2
  exit 1
}

DESTDIR="$work/root" cmake --install "$build" --prefix /usr >"$work/install.log" ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
jar=usr/share/java/quilmare-control-$version.jar
[[ -f "$work/root/$jar" ]] || fail "$jar is not installed"

# The same steps as debian/rules, in a packaging directory of their own, with
# the compatibility level that mh_installjar's dh_link requires (unstable's
# debhelper refuses the level 1 it assumes without one).
packaging=$work/packaging
mkdir -p "$packaging/debian"
printf 'Source: quilmare\nMaintainer: Quilmare <packaging@quilmare.example>\nBuild-Depends: debhelper-compat (= 13)\n\nPackage: libquilmare-control-java\nArchitecture: all\nDescription: test\n test\n' \
  >"$packaging/debian/control"
(
  cd "$packaging"
  mh_installpom -plibquilmare-control-java "$build/client/quilmare-control.pom"
  mh_installjar -plibquilmare-control-java --dest-jar="/$jar" "$build/client/quilmare-control.pom" "$work/root/$jar"
) >"$work/mh.log" 2>&1 || { cat "$work/mh.log" >&2; fail "maven-repo-helper failed"; }
installed=$packaging/debian/libquilmare-control-java
artifact=usr/share/maven-repo/com/quilmare/quilmare-control
for path in "$artifact/$version/quilmare-control-$version.pom" "$artifact/$version/quilmare-control-$version.jar" \
  "$artifact/debian/quilmare-control-debian.pom" "$artifact/debian/quilmare-control-debian.jar"; do
  [[ -e "$installed/$path" ]] || fail "$path is not installed"
done
[[ "$(readlink "$installed/$artifact/$version/quilmare-control-$version.jar")" == "../../../../../java/quilmare-control-$version.jar" ]] ||
  fail "the repository's jar is not a link to /$jar"

# /usr/share/maven-repo as it is with the package installed: Debian's
# artifacts and plugins, and com/quilmare from the package.
repo=$work/maven-repo
mkdir -p "$repo/com"
for entry in /usr/share/maven-repo/*; do
  [[ "${entry##*/}" == com ]] || ln -s "$entry" "$repo/"
done
for entry in /usr/share/maven-repo/com/*; do ln -s "$entry" "$repo/com/"; done
ln -s "$installed/usr/share/maven-repo/com/quilmare" "$repo/com/quilmare"

expected="settings: TunnelSettings[address=vpn.example.net, port=8443, uuid=***, publicKey=***, shortId=***, sni=www.example.com, flow=, security=reality, allowInsecure=false]
the launcher is gone"

app=$work/app
cp -r "$source_dir/tests/java/maven/app" "$app"
sed -i "s/@VERSION@/$version/" "$app/pom.xml"
# The plugins' versions as this release's repository holds them: a Maven user
# offline on Debian's repository names those it has.
for plugin in compiler resources jar surefire; do
  newest=$(find "/usr/share/maven-repo/org/apache/maven/plugins/maven-$plugin-plugin" -mindepth 1 -maxdepth 1 \
    -type d ! -name debian -printf '%f\n' | sort -V | tail -n 1)
  [[ -n "$newest" ]] || fail "Debian's Maven repository has no maven-$plugin-plugin"
  sed -i "s/@${plugin^^}_PLUGIN@/$newest/" "$app/pom.xml"
done
(
  cd "$app"
  HOME=$work/home mvn --batch-mode --quiet --offline -s /etc/maven/settings-debian.xml \
    -Dmaven.repo.local="$repo" package
) >"$work/mvn.log" 2>&1 || { cat "$work/mvn.log" >&2; fail "mvn package failed"; }
told=$("$java" -cp "$app/target/tunnel-app-1.0.jar:$installed/$jar" com.example.tunnel.TunnelApp "$work/no-launcher.sock")
[[ "$told" == "$expected" ]] || fail "the Maven application told: $told"
echo "a Maven application, built offline on com.quilmare:quilmare-control $version, ran"

# The same application, declared a named module.
module=$work/module
cp -r "$source_dir/tests/java/maven/module" "$module"
"$javac" --release 17 -d "$module/classes" --module-path "$installed/$jar" "$module/src/module-info.java" \
  "$source_dir/tests/java/maven/app/src/main/java/com/example/tunnel/TunnelApp.java" ||
  fail "the named module does not compile"
told=$("$java" --module-path "$module/classes:$installed/$jar" -m com.example.tunnel/com.example.tunnel.TunnelApp \
  "$work/no-launcher.sock")
[[ "$told" == "$expected" ]] || fail "the named module told: $told"
echo "a named module requiring com.quilmare.control ran"
