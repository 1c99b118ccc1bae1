#!/usr/bin/env bash
# minimal_host_test.sh BUILD_DIR MEDIA_FILE WORK_DIR GENERATOR CXX CXX_FLAGS LINKER_FLAGS
# Installs the build into a prefix, moves the prefix, builds the installed example host
# there with find_package and with pkg-config, and checks that it counts what
# the installed avunpack decodes from the same file.
set -euo pipefail
build=$1 media=$2 work=$3 generator=$4 cxx=$5 cxx_flags=$6 linker_flags=$7

rm -rf "$work" && mkdir -p "$work"
cmake --install "$build" --prefix "$work/staged" > "$work/install.log"
mv "$work/staged" "$work/moved"
prefix=$work/moved

for needed in bin/avunpack lib/vexmor/plugins/AvUnpack.so lib/cmake/VexmorHost/VexmorHostConfig.cmake \
              lib/pkgconfig/vexmor-host.pc include/vexmor/PluginHost/PluginModule.h \
              share/doc/AvUnpack/host-interface.md share/doc/AvUnpack/examples/minimal_host/CMakeLists.txt; do
  [ -e "$prefix/$needed" ] || { echo "not installed: $needed"; exit 1; }
done
if find "$prefix" | grep -Ei 'gtest|gmock|benchmark|/test_'; then echo "test files were installed"; exit 1; fi
# No installed file may point into the build tree.
for file in "$prefix"/bin/* "$prefix"/lib/*.so "$prefix"/lib/vexmor/plugins/*; do
  runpath=$(readelf -d "$file" | awk '/RUNPATH|RPATH/ { print $NF }')
  if [[ "$runpath" != '[$ORIGIN'* ]]; then echo "$file: RUNPATH $runpath is not relative"; exit 1; fi
done

# The example as installed: nothing of the source tree is needed.
example_source=$prefix/share/doc/AvUnpack/examples/minimal_host
cmake -S "$example_source" -B "$work/example" -G "$generator" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxx_flags" -DCMAKE_EXE_LINKER_FLAGS="$linker_flags" \
  > "$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/example" > "$work/build.log" || { cat "$work/build.log"; exit 1; }

# The same host through the pkg-config file alone.
# shellcheck disable=SC2086,SC2046
"$cxx" -std=c++17 $cxx_flags "$example_source/main.cpp" -o "$work/minimal_host_pc" \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs vexmor-host) $linker_flags

"$work/example/minimal_host" "$media" > "$work/example.txt"
"$work/minimal_host_pc" "$media" > "$work/example_pc.txt"

# What the installed avunpack decodes: its --framemd5 lines, counted per stream.
"$prefix/bin/avunpack" decode "$media" --framemd5 | awk -F', ' '
  /^#stream [0-9]+: / { split($0, parts, /[ :]+/); kind[parts[2]] = parts[3]; order[++n] = parts[2]; next }
  /^#/ { next }
  { if (kind[$1] == "a") count[$1] += $7; else count[$1]++ }
  END {
    for (i = 1; i <= n; ++i) {
      s = order[i]; k = kind[s]
      unit = k == "v" ? "pictures" : k == "a" ? "samples" : "subtitle items"
      printf "stream %s: %d %s\n", s, count[s], unit
    }
  }' > "$work/avunpack.txt"

# A module of one's own, built with the package's vexmor_add_plugin_module,
# loads into the installed avunpack and registers under its own name.
mkdir -p "$work/own"
cat > "$work/own/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.22)
project(own_module LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(VexmorHost REQUIRED)
vexmor_add_plugin_module(OwnSubrip SOURCES OwnSubrip.cpp LIBS Vexmor::StreamApi)
CMAKE
cat > "$work/own/OwnSubrip.cpp" <<'CPP'
#include <stdexcept>
#include <StreamApi/Decoder.h>
namespace {
boost::intrusive_ptr<Vexmor::Proc::IStreamSubtitle> Create(const boost::intrusive_ptr<Vexmor::Proc::IStreamRaw>&,
                                                          const boost::intrusive_ptr<Vexmor::Proc::IEffectFactory>&) {
    throw std::runtime_error("registration only");
}
}  // namespace
extern "C" __attribute__((visibility("default"))) void Registrator(Vexmor::Proc::IRegistrar* registrar) {
    if (registrar) registrar->RegisterSubtitleDecoder("subrip", "Own", &Create);
}
CPP
cmake -S "$work/own" -B "$work/own/build" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxx_flags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$linker_flags" > "$work/own.log" && cmake --build "$work/own/build" >> "$work/own.log" \
  || { cat "$work/own.log"; exit 1; }
"$prefix/bin/avunpack" decoders --module "$work/own/build/OwnSubrip.so" > "$work/own.txt"
grep -Eq '^subtitle +subrip +Own$' "$work/own.txt" || { echo "the own module did not register"; cat "$work/own.txt"; exit 1; }

for kind in pictures samples "subtitle items"; do
  grep -q "$kind" "$work/avunpack.txt" || { echo "the file gave no $kind"; cat "$work/avunpack.txt"; exit 1; }
done
diff -u "$work/avunpack.txt" "$work/example.txt"
diff -u "$work/avunpack.txt" "$work/example_pc.txt"
cat "$work/example.txt"
