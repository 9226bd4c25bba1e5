#!/usr/bin/env bash
# The local-network listener's advertisement, seen by avahi-browse: in a network and mount
# namespace of its own (nothing leaves it), with lo up and multicast on, a private system bus and
# a private avahi daemon that serves lo only. Skipped (exit 77) only where the namespace is refused.
set -euo pipefail
probe="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [[ "${QBC_IN_NAMESPACE:-}" != 1 ]]; then
  if ! unshare --net --mount true 2>/dev/null; then
    echo "SKIPPED: this machine refuses new network namespaces (unshare --net --mount needs root or user namespaces)"
    exit 77
  fi
  exec env QBC_IN_NAMESPACE=1 unshare --net --mount --propagation private bash "$here/advertisement.sh" "$probe"
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mount -t tmpfs tmpfs /run
mkdir -p /run/dbus /run/avahi-daemon
ip link set lo up
ip link set lo multicast on

cat > "$work/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile &
pids+=($!)
for _ in $(seq 100); do [[ -S /run/dbus/system_bus_socket ]] && break; sleep 0.05; done

cat > "$work/avahi-daemon.conf" <<'CONF'
[server]
host-name=quillbergcast-test
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
[reflector]
[rlimits]
CONF
avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$work/avahi-daemon.conf" >"$work/avahi.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "Server startup complete" "$work/avahi.log" && break; sleep 0.05; done

# Its data folder goes inside the work folder: it ends by SIGTERM, which removes nothing.
TMPDIR="$work" "$probe" >"$work/probe.out" 2>"$work/probe.err" &
pids+=($!)
for _ in $(seq 200); do [[ -s "$work/probe.out" ]] && break; sleep 0.05; done
read -r word name port identity <"$work/probe.out" || { echo "the probe never registered"; cat "$work/probe.err" "$work/avahi.log"; exit 1; }
[[ "$word" == advertised && "$name" == "Büro-Mac" ]] || { echo "unexpected probe line: $word $name"; exit 1; }

browsed="$(avahi-browse -rpt _tavlobackend._tcp)"
echo "$browsed"
line="$(grep '^=' <<<"$browsed" | head -1)"
[[ -n "$line" ]] || { echo "avahi-browse found no resolved service"; exit 1; }
IFS=';' read -r _ _ _ browsedName type _ _ _ browsedPort txt <<<"$line"
# avahi-browse writes the bytes of a name outside ASCII as \DDD decimal escapes ("ü" is 195 188).
[[ "$browsedName" == 'B\195\188ro-Mac' ]] || { echo "name: $browsedName"; exit 1; }
[[ "$type" == _tavlobackend._tcp ]] || { echo "type: $type"; exit 1; }
[[ "$browsedPort" == "$port" ]] || { echo "port: $browsedPort, listening on $port"; exit 1; }
[[ "$txt" == "\"identity=$identity\"" ]] || { echo "TXT: $txt, identity $identity"; exit 1; }
echo "advertised as $browsedName on port $browsedPort with identity $identity"
