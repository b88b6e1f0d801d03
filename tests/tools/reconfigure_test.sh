#!/bin/sh
# A configure run over a built tree changes nothing that is built: a small
# project with a firmware image (cmake/FirmwareImage.cmake) is built,
# configured again, and the build then finds nothing to do; a change of the
# image's sources still rebuilds it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/src"
cat >"$dir/src/CMakeLists.txt" <<X
cmake_minimum_required(VERSION 3.25)
project(reconfigure LANGUAGES CXX)
add_compile_options(-m32)
add_link_options(-m32)
set(DRIVE_WARNINGS -Wall)
include($root/cmake/FirmwareImage.cmake)
add_library(sim INTERFACE)
add_firmware_image(prog SOURCES prog.cpp)
add_executable(board main.cpp)
target_link_libraries(board PRIVATE prog)
X
echo 'int counter; int start = 5; int Step() { return start + ++counter; }' >"$dir/src/prog.cpp"
echo 'int Step(); int main() { return Step() == 6 ? 0 : 1; }' >"$dir/src/main.cpp"
unset CMAKE_CXX_COMPILER_LAUNCHER
cmake -G Ninja -S "$dir/src" -B "$dir/build" >"$dir/log" 2>&1 || { cat "$dir/log"; exit 1; }
cmake --build "$dir/build" >>"$dir/log" 2>&1 || { cat "$dir/log"; exit 1; }
"$dir/build/board" || { echo "the program did not run"; exit 1; }
cmake -S "$dir/src" -B "$dir/build" >>"$dir/log" 2>&1
plan=$(ninja -C "$dir/build" -n)
echo "$plan" | grep -q "no work to do" || { echo "a second configure made work:"; echo "$plan"; exit 1; }
echo 'int counter; int start = 6; int Step() { return start + ++counter; }' >"$dir/src/prog.cpp"
plan=$(ninja -C "$dir/build" -n)
echo "$plan" | grep -q "Partial link of firmware image prog" || { echo "a changed source was not linked:"; echo "$plan"; exit 1; }
echo "configure again: nothing to build; a changed source: the image linked again"
