# Sourced by the tests that need a session bus of their own. start_private_bus <folder>: starts
# a dbus-daemon listening in <folder> that can start nothing itself, exports its address as
# DBUS_SESSION_BUS_ADDRESS and sets bus_pid; returns 1 when it does not come up. Plain sh.
start_private_bus() {
  local dir=$1
  cat >"$dir/bus.xml" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
XML
  dbus-daemon --config-file="$dir/bus.xml" --nofork --print-address=1 >"$dir/address" \
    2>/dev/null &
  bus_pid=$!
  # 5 s, stretched by the tests' slowdown factor.
  for _ in $(seq $((100 * ${AMBERVANE_TEST_SLOWDOWN:-1}))); do
    [ -s "$dir/address" ] && break
    sleep 0.05
  done
  [ -s "$dir/address" ] || echo "the session bus gave no address within $((5 * ${AMBERVANE_TEST_SLOWDOWN:-1})) s" >&2
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$dir/address")
  export DBUS_SESSION_BUS_ADDRESS
  [ -n "$DBUS_SESSION_BUS_ADDRESS" ]
}
