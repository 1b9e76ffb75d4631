#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the built launcher on the local service under a throwaway home, with a
# child that runs the Java client's LauncherWatchRoad, and checks that it
# passed and that nothing is left running.
#
# launcher_watch_road.sh LAUNCHER PROVIDER BUNDLE_ID JAVA CLASSPATH
set -euo pipefail

launcher=$1 provider=$2 bundle_id=$3 java=$4 classpath=$5
work=$(mktemp -d -t quilmare-watch-road.XXXXXX)
store="$work/home/.local/state/quilmare-vpn"

# A provider still running is stopped, but only when it is this road's.
cleanup() {
  local record pid
  for record in "$store"/tunnels/*.json; do
    [[ -f "$record" ]] || continue
    pid=$(grep -o '"pid" *: *[0-9]*' "$record" | grep -o '[0-9]*$') || continue
    if [[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" == "$work/install/PlugIns/$bundle_id" ]]; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  rm -rf -- "$work"
}
trap cleanup EXIT

mkdir -p "$work/install/PlugIns" "$work/home"
cp "$launcher" "$work/install/QuilmareLauncher"
cp "$provider" "$work/install/PlugIns/$bundle_id"
cat >"$work/install/Quilmare-jvm" <<JVM
#!/bin/sh
exec "$java" -cp "$classpath" com.quilmare.control.LauncherWatchRoad
JVM
chmod +x "$work/install/Quilmare-jvm"

status=0
HOME="$work/home" QUILMARE_VPN_SERVICE=local "$work/install/QuilmareLauncher" || status=$?
if ((status != 0)); then
  echo "launcher_watch_road: the launcher exited with status $status" >&2
  exit 1
fi
records=("$store"/tunnels/*.json)
if [[ -e "${records[0]}" ]]; then
  echo "launcher_watch_road: a tunnel record is left: ${records[0]}" >&2
  exit 1
fi
