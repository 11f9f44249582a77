# Sourced by scripts/setup, scripts/run, scripts/test, services/renderer/start and the interface
# build: puts the Node.js that scripts/setup chose first on PATH. setup marks its choice of the
# project-local Node (installed under .tools/node from tools/node's lock file) with the file
# .tools/node/in-use; without that file the system's node is used as it stands.

larkspan_node_home="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools/node"
larkspan_node_bin="$larkspan_node_home/node_modules/.bin"

# The oldest Node.js every package of ui/package-lock.json and services/renderer/package-lock.json
# supports, per release line: the tightest of their `engines` ranges is "^20.19.0 || ^22.13.0 ||
# >=24" (eslint; vite wants ^20.19.0 || >=22.12.0). Odd lines (21, 23) are not in it. Raise this
# together with a lock file whose packages want more: setup's `npm ci --engine-strict` fails
# until then, naming the package.
larkspan_node_floor="20.19.0, 22.13.0 or 24 and later"
larkspan_node_supported() { # <version such as v20.19.0>
  local v=${1#v} major minor
  major=${v%%.*}
  minor=${v#*.}
  minor=${minor%%.*}
  case "$major$minor" in *[!0-9]* | "") return 1 ;; esac
  if [ "$major" -ge 24 ]; then return 0; fi
  if [ "$major" -eq 22 ] && [ "$minor" -ge 13 ]; then return 0; fi
  if [ "$major" -eq 20 ] && [ "$minor" -ge 19 ]; then return 0; fi
  return 1
}

if [ -f "$larkspan_node_home/in-use" ]; then
  case ":$PATH:" in
    *":$larkspan_node_bin:"*) ;;
    *) export PATH="$larkspan_node_bin:$PATH" ;;
  esac
fi
