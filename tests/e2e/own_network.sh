# Sourced first, without arguments, by the end-to-end scripts: the script
# runs again in a network namespace of its own that has only loopback
# (scripts/loopback_only.sh), whose trap fails the run when any packet
# tried to reach another address, and prints the count.
#
# A script whose Windows programs run under Wine sets kx_wine_session=1
# before: Wine's server makes the programs' sockets, in its own namespace,
# and one server serves every run of the same Wine prefix. Such a session
# stays in its caller's namespace: scripts/test_windows.sh runs all of the
# Windows tests in one. A caller that made the namespace for the script
# itself sets KX_E2E_OWN_NETWORK=1 (the session inside Debian 11).
if [ "${kx_wine_session:-0}" = 1 ]; then
  if [ -z "${KX_LOOPBACK_ONLY:-}" ]; then
    echo "loopback only: not checked here (Wine's server makes the sockets); scripts/test_windows.sh checks the Windows tests"
  fi
elif [ -z "${KX_E2E_OWN_NETWORK:-}" ]; then
  export KX_E2E_OWN_NETWORK=1 KX_LOOPBACK_WHAT="${KX_LOOPBACK_WHAT:-$(basename "$0")}"
  exec bash "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/loopback_only.sh" bash "$0" "$@"
fi
unset KX_E2E_OWN_NETWORK KX_LOOPBACK_WHAT
