# Sourced by scripts/run.sh, scripts/test.sh and scripts/sanitize.sh, after they set $root: one
# compiler cache for every build of every clone on this machine.
# The cache lives outside the clone, so a fresh clone on the same machine (as CI runs) reuses it;
# paths inside the clone are taken relative to it, so any clone's objects match.
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orvanel-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
# The debug builds (tsan, fuzz, sanitize) would otherwise hash the build directory's absolute
# path into every object's key, and so miss the cache in every new clone.
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
mkdir -p "$CCACHE_DIR"
