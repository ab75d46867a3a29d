#!/usr/bin/env bash
# The Linux install tree in a temporary prefix, a consumer built against it
# through the CMake package config and through pkg-config, and the Debian
# package built by CPack.
set -u
build="$1" consumer_src="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; exit 1; }
libdir="$(cd "$prefix" && ls -d lib*/cmake/TesseraBackEnd 2>/dev/null | head -n 1 | sed 's|/cmake/TesseraBackEnd||')"
[ -n "$libdir" ] || { fail "no package config installed"; find "$prefix"; exit 1; }
for f in "$libdir/libTesseraBackEndDLL.so" "$libdir/libtessera_platform.so" include/TesseraBackEnd.h bin/tessera \
         share/man/man1/tessera.1 share/bash-completion/completions/tessera lib/udev/rules.d/70-tessera-camera.rules \
         "$libdir/cmake/TesseraBackEnd/TesseraBackEndConfig.cmake" \
         "$libdir/cmake/TesseraBackEnd/TesseraBackEndConfigVersion.cmake" "$libdir/pkgconfig/tesserabackend.pc"; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
grep -rq "$(dirname "$build")" "$prefix/$libdir/cmake" && fail "the package config names the build tree"
"$prefix/bin/tessera" --emulate model >"$work/out" 2>&1 && grep -q "model: 27922" "$work/out" ||
  { fail "the installed tessera does not run"; cat "$work/out"; }

# find_package(TesseraBackEnd CONFIG)
if cmake -S "$consumer_src" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/c.log" 2>&1 &&
   cmake --build "$work/consumer" >>"$work/c.log" 2>&1; then
  "$work/consumer/consumer" >"$work/out" 2>&1 && grep -q "getDeviceType: " "$work/out" ||
    { fail "the CMake consumer does not run"; cat "$work/out"; }
else
  fail "the CMake consumer does not build"; cat "$work/c.log"
fi

# pkg-config --cflags --libs tesserabackend
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
flags="$(pkg-config --cflags --libs tesserabackend)" || fail "pkg-config does not know tesserabackend"
[ "$(pkg-config --modversion tesserabackend)" = "$(cd "$build" && "$prefix/bin/tessera" --version | awk '{print $2}')" ] ||
  fail "pkg-config version differs from tessera --version"
# shellcheck disable=SC2086
if c++ -o "$work/pc-consumer" "$consumer_src/consumer.cpp" $flags -Wl,-rpath,"$prefix/$libdir" 2>"$work/pc.log"; then
  "$work/pc-consumer" >"$work/out" 2>&1 && grep -q "getDeviceType: " "$work/out" ||
    { fail "the pkg-config consumer does not run"; cat "$work/out"; }
else
  fail "the pkg-config consumer does not build: $flags"; cat "$work/pc.log"
fi

# The Debian package.
if cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1; then
  deb="$(ls "$work"/deb/*.deb | head -n 1)"
  dpkg-deb -c "$deb" | awk '{print $6}' >"$work/deb.list"
  for f in usr/bin/tessera usr/include/TesseraBackEnd.h usr/share/man/man1/tessera.1 \
           usr/share/bash-completion/completions/tessera usr/lib/udev/rules.d/70-tessera-camera.rules \
           "usr/$libdir/libTesseraBackEndDLL.so" "usr/$libdir/libtessera_platform.so" \
           "usr/$libdir/pkgconfig/tesserabackend.pc" "usr/$libdir/cmake/TesseraBackEnd/TesseraBackEndConfig.cmake"; do
    grep -q "^\./$f\$" "$work/deb.list" || fail "not in the Debian package: $f"
  done
  [ "$(dpkg-deb -f "$deb" Package)" = tesserabackend ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Version)" = "$("$prefix/bin/tessera" --version | awk '{print $2}')" ] || fail "package version"
  dpkg-deb -x "$deb" "$work/root"
  "$work/root/usr/bin/tessera" --emulate=B model 2>&1 | grep -q "model: 27927" || fail "tessera from the package does not run"
else
  fail "cpack -G DEB"; cat "$work/cpack.log"
fi

[ $failed = 0 ] && echo "install tree, package config, pkg-config and Debian package are sound"
exit $failed
