#!/usr/bin/env bash
# Builds examples/client against an installed Corvanet, through its CMake package or through
# pkg-config, and runs it against the installed tarlink server.
# usage: build-example.sh find_package|pkg-config SOURCE_DIR PREFIX WORK_DIR [EXTRA_CXX_FLAGS]
set -euo pipefail
how="$1" source="$2" prefix="$3" work="$4" flags="${5:-}"
rm -rf "$work" && mkdir -p "$work"
case "$how" in
  find_package)
    cmake -S "$source/examples/client" -B "$work" -DCMAKE_PREFIX_PATH="$prefix" \
          -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/configure.log"
    cmake --build "$work" >"$work/build.log"
    # Both components: a windowed program places the control's form widget offscreen.
    mkdir -p "$work/widgets"
    cat >"$work/widgets/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(corvanet_widgets_check LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(Corvanet 1.0 REQUIRED COMPONENTS Core Widgets)
add_executable(widgets-check main.cpp)
target_link_libraries(widgets-check PRIVATE Corvanet::Widgets)
CMAKE
    cat >"$work/widgets/main.cpp" <<'CPP'
#include <corvanet/Tarlink.h>
#include <corvanet/TarlinkWidget.h>
#include <QApplication>
#include <cstdio>
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    corvanet::TarlinkWidget link(&window);
    link.setPortRemote(2048);
    std::printf("%d %d\n", link.control()->PortRemote(), int(link.isHidden()));
    return 0;
}
CPP
    cmake -S "$work/widgets" -B "$work/widgets/build" -DCMAKE_PREFIX_PATH="$prefix" \
          -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/widgets/configure.log"
    cmake --build "$work/widgets/build" >"$work/widgets/build.log"
    widgets_out=$(QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH="$(dirname "$(find "$prefix" -name 'libCorvanetCore.so.1' | head -n1)")" \
                  "$work/widgets/build/widgets-check")
    [ "$widgets_out" = "2048 1" ] || { echo "widgets check printed '$widgets_out'" >&2; exit 1; }
    ;;
  pkg-config)
    pcdir=$(dirname "$(find "$prefix" -name corvanet-core.pc | head -n1)")
    export PKG_CONFIG_PATH="$pcdir"
    # shellcheck disable=SC2046,SC2086
    g++ -std=c++20 -fPIC $flags "$source/examples/client/main.cpp" -o "$work/corvanet-client" \
        $(pkg-config --cflags --libs corvanet-core)
    # pkg-config names no rpath: from a prefix outside the loader's path the program starts only
    # with LD_LIBRARY_PATH (as below) or an rpath of its own (as the README says).
    libdir=$(pkg-config --variable=libdir corvanet-core)
    # shellcheck disable=SC2046,SC2086
    g++ -std=c++20 -fPIC $flags "$source/examples/client/main.cpp" -o "$work/corvanet-client-rpath" \
        $(pkg-config --cflags --libs corvanet-core) -Wl,-rpath,"$libdir"
    for program in corvanet-client corvanet-client-rpath; do
      set +e
      out=$(env -u LD_LIBRARY_PATH "$work/$program" 2>&1); code=$?
      set -e
      case "$program:$code" in
        corvanet-client:127) grep -q "libCorvanetCore.so.1" <<<"$out" || { echo "$program: $out" >&2; exit 1; } ;;
        corvanet-client-rpath:2) ;;
        *) echo "$program without LD_LIBRARY_PATH exited $code: $out" >&2; exit 1 ;;
      esac
    done
    ;;
  *) echo "build-example.sh: find_package or pkg-config, not '$how'" >&2; exit 2 ;;
esac

client="$work/corvanet-client"
libdir=$(dirname "$(find "$prefix" -name 'libCorvanetCore.so.1' | head -n1)")
export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

# Wrong arguments: the usage line names the library version it runs with.
set +e
usage=$("$client" 2>&1); code=$?
set -e
[ "$code" = 2 ] || { echo "usage exit code $code, expected 2" >&2; exit 1; }
grep -q "Corvanet 1\.0" <<<"$usage" || { echo "usage without the version: $usage" >&2; exit 1; }

# A real exchange with the installed server: connect and ask for COM1, whose device is not there:
# the example says the server's reason and exits 3.
"$prefix/bin/tarlink" serve --listen 0 --bind 127.0.0.1 --com 1=/dev/corvanet-no-such-port \
    2>"$work/serve.log" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
port=""
for _ in $(seq 1 200); do
  port=$(sed -n 's/.*listening on .* port \([0-9]*\).*/\1/p' "$work/serve.log" | head -n1)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "tarlink serve did not start:" >&2; cat "$work/serve.log" >&2; exit 1; }
set +e
said=$(timeout 30 "$client" 127.0.0.1 "$port" 1 hello 2>&1); code=$?
set -e
[ "$code" = 3 ] || { echo "the example exited $code, expected 3: $said" >&2; exit 1; }
grep -q "COM1 of 127.0.0.1:$port was not opened: .*/dev/corvanet-no-such-port) does not exist" <<<"$said" \
  || { echo "the example did not say why COM1 was not opened: $said" >&2; exit 1; }
echo "example built with $how and run against tarlink on port $port"
