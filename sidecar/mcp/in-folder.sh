#!/bin/sh
# npm's script shell for local MCP servers (see launch-place.mjs): npx runs in a private place,
# and the package's program (npm's "npx" event) starts in the authorised folder, its PATH being
# the folder of the package's programs that npm put first, then the worker's own PATH. The
# install scripts of the package's dependencies run as npm runs them.
if [ "$npm_lifecycle_event" = npx ]; then
  cd -- "$ZELTO_MCP_DOSSIER" || exit 126
  PATH="${PATH%%:*}:$ZELTO_MCP_PATH"
fi
unset ZELTO_MCP_DOSSIER ZELTO_MCP_PATH
exec /bin/sh "$@"
