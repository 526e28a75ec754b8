# Sourced by the benchmarks whose driver links the module objects of a build folder directly.
# build_driver <build folder> <driver source> <output> [compiler flags]
# The headers are those of the checkout the build folder was configured from; objects whose source
# file is gone (a renamed file) are left out.
build_driver() {
  local objects=() o rel src=""
  if [ -f "$1/CMakeCache.txt" ]; then
    src="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt")"
  fi
  while IFS= read -r o; do
    rel="${o#*brivane_core.dir/}"
    if [ -z "$src" ] || [ -f "$src/${rel%.o}" ]; then objects+=("$o"); fi
  done < <(find "$1/CMakeFiles/brivane_core.dir" -name '*.o')
  g++ -std=c++20 -O2 "${@:4}" -I"${src:-$root}/src" "$2" "${objects[@]}" -o "$3" \
    $(pkg-config --libs yaml-0.1 zlib libpcre2-8 icu-uc libcmark-gfm libcurl) \
    $(pkg-config --libs yaml-cpp libzip 2>/dev/null || true) \
    -lcmark-gfm-extensions -ldl -pthread
}
