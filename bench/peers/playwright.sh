# Sourced by the peer scripts: installs playwright-core, once, into $PEERS_NODE_DIR (outside the
# sources) when it is not there yet. Playwright is a peer to measure against, never a dependency.
export PEERS_NODE_DIR=${PEERS_NODE_DIR:-${TMPDIR:-/tmp}/mendrel-peers-node}
PLAYWRIGHT=playwright-core@1.66.0
if [ ! -d "$PEERS_NODE_DIR/node_modules/playwright-core" ]; then
  command -v npm >/dev/null || { echo "npm is needed to install $PLAYWRIGHT (Debian's npm)" >&2; exit 2; }
  echo "installing $PLAYWRIGHT into $PEERS_NODE_DIR" >&2
  npm install --silent --no-save --prefix "$PEERS_NODE_DIR" "$PLAYWRIGHT" >&2 || { echo "installing $PLAYWRIGHT failed" >&2; exit 2; }
fi
