# Sourced by scripts/build.sh and scripts/test.sh: compile through ccache when
# it is installed, so a tree built again (a clean clone, a new build
# directory, another stage) takes unchanged objects from the cache. Sets
# `launcher` to the CMake arguments every tree is configured with (empty
# without ccache, which also takes a launcher from a tree configured before).
launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER= -DCMAKE_C_COMPILER_LAUNCHER=)
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # Paths under the checkout are hashed relative to it, so a clone in any
  # folder hits what another clone put in the cache.
  CCACHE_BASEDIR=$(pwd -P)
  export CCACHE_BASEDIR
  # Nor is the build directory hashed for the trees with debug information
  # (the sanitizer trees): otherwise a clone elsewhere misses every object.
  # Their debug information then names the folder of the clone that built
  # the object first, which only a debugger would notice.
  export CCACHE_NOHASHDIR=1
  # The test binaries' precompiled header (CMake passes it with -include, as
  # ccache needs for GCC): ccache cannot see the defines or time macros
  # behind it, and the header is made just before the files that use it.
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  # Bounded: the size the machine's ccache configuration sets, else 5 GB.
  if [ -z "${CCACHE_MAXSIZE:-}" ] && ccache --show-config | grep -q '^(default) max_size'; then
    export CCACHE_MAXSIZE=5G
  fi
fi
