#!/usr/bin/env bash
# The Linux install tree in a temporary prefix, a consumer built against it
# through the CMake package config and through pkg-config, and the Debian
# packages built by CPack. Libraries and the .pc are in the multiarch folder.
set -u
build="$1" consumer_src="$2"
work="$(mktemp -d)"
# Only this shell removes it: a background job signalled before it has started its program is
# still a copy of this shell, and would run this trap too.
trap '[ "$BASHPID" = "$$" ] && rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }
# Staged with DESTDIR, as a packager does: the prefix under it, and the udev
# rule where udev reads it whatever the prefix (not /usr/local/lib/udev).
stage="$work/stage"
prefix="$stage/usr/local"
rules="$(sed -n 's/^TESSERA_UDEV_RULES_DIR:PATH=//p' "$build/CMakeCache.txt")"
case "$rules" in /usr/lib/udev/rules.d|/lib/udev/rules.d|/etc/udev/rules.d) ;; *) fail "the udev rules folder is $rules" ;; esac

DESTDIR="$stage" cmake --install "$build" --prefix /usr/local >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; exit 1; }
[ -f "$stage$rules/70-tessera-camera.rules" ] || fail "the udev rule is not in $rules"
[ -e "$prefix/lib/udev" ] && fail "a udev rule under the prefix, where udev never reads it"
libdir="$(cd "$prefix" && find lib* -type d -path '*/cmake/TesseraBackEnd' 2>/dev/null | head -n 1 | sed 's|/cmake/TesseraBackEnd||')"
[ -n "$libdir" ] || { fail "no package config installed"; find "$prefix"; exit 1; }
arch="$(gcc -print-multiarch)"
[ "$libdir" = "lib/$arch" ] || fail "the libraries are in $libdir, not in the multiarch folder lib/$arch"
for f in "$libdir/libTesseraBackEndDLL.so" "$libdir/libTesseraBackEndDLL.so.1" "$libdir/libtessera_platform.so.1" \
         include/TesseraBackEnd.h bin/tessera share/man/man1/tessera.1.gz share/bash-completion/completions/tessera \
         bin/tessera-camera share/man/man1/tessera-camera.1.gz \
         "$libdir/cmake/TesseraBackEnd/TesseraBackEndConfig.cmake" \
         "$libdir/cmake/TesseraBackEnd/TesseraBackEndConfigVersion.cmake" "$libdir/pkgconfig/tesserabackend.pc"; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
grep -rq "$(dirname "$build")" "$prefix/$libdir/cmake" && fail "the package config names the build tree"
"$prefix/bin/tessera" --emulate model >"$work/out" 2>&1 && grep -q "model: 27922" "$work/out" ||
  { fail "the installed tessera does not run"; cat "$work/out"; }
"$prefix/bin/tessera-camera" --version >"$work/out" 2>&1 || { fail "the installed tessera-camera does not run"; cat "$work/out"; }

# find_package(TesseraBackEnd CONFIG)
if cmake -S "$consumer_src" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/c.log" 2>&1 &&
   cmake --build "$work/consumer" >>"$work/c.log" 2>&1; then
  "$work/consumer/consumer" >"$work/out" 2>&1 && grep -q "getDeviceType: " "$work/out" ||
    { fail "the CMake consumer does not run"; cat "$work/out"; }
else
  fail "the CMake consumer does not build"; cat "$work/c.log"
fi

# pkg-config --cflags --libs tesserabackend: the .pc names the prefix it was
# installed under, in plain paths; the staged tree is its sysroot here.
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$stage"
flags="$(pkg-config --cflags --libs tesserabackend)" || fail "pkg-config does not know tesserabackend"
grep -qx 'prefix=/usr/local' "$prefix/$libdir/pkgconfig/tesserabackend.pc" ||
  fail "the .pc does not name its prefix: $(grep prefix= "$prefix/$libdir/pkgconfig/tesserabackend.pc")"
case "$flags" in *..*) fail "pkg-config prints paths with ..: $flags" ;; esac
[ "$(pkg-config --modversion tesserabackend)" = "$(cd "$build" && "$prefix/bin/tessera" --version | awk '{print $2}')" ] ||
  fail "pkg-config version differs from tessera --version"
# shellcheck disable=SC2086
if c++ -o "$work/pc-consumer" "$consumer_src/consumer.cpp" $flags -Wl,-rpath,"$prefix/$libdir" 2>"$work/pc.log"; then
  "$work/pc-consumer" >"$work/out" 2>&1 && grep -q "getDeviceType: " "$work/out" ||
    { fail "the pkg-config consumer does not run"; cat "$work/out"; }
else
  fail "the pkg-config consumer does not build: $flags"; cat "$work/pc.log"
fi

# The Debian packages: split as Debian splits a library, stripped, with the
# debug information in an archive beside them, and clean by lintian.
if cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1; then
  version="$("$prefix/bin/tessera" --version | awk '{print $2}')"
  runtime="$work/deb/libtesserabackenddll1_${version}_amd64.deb"
  dev="$work/deb/libtesserabackenddll-dev_${version}_amd64.deb"
  tool="$work/deb/tessera_${version}_amd64.deb"
  camera="$work/deb/tessera-camera_${version}_amd64.deb"
  debug="$(ls "$work"/deb/*dbgsym*.tar.xz 2>/dev/null | head -n 1)"
  contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./||'; }
  has() {  # has PACKAGE REGEX...
    local deb="$1"; shift
    for f in "$@"; do contents "$deb" | grep -qE "^$f\$" || fail "not in $(basename "$deb"): $f"; done
  }
  for deb in "$runtime" "$dev" "$tool" "$camera"; do
    [ -f "$deb" ] || { fail "no package $(basename "$deb")"; ls "$work/deb"; continue; }
    name="$(dpkg-deb -f "$deb" Package)"
    has "$deb" "usr/share/doc/$name/copyright" "usr/share/doc/$name/changelog.gz"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$name: version"
  done
  has "$runtime" "usr/lib/$arch/libTesseraBackEndDLL\\.so\\.1" "usr/lib/$arch/libtessera_platform\\.so\\.1" \
      usr/lib/udev/rules.d/70-tessera-camera.rules
  has "$dev" usr/include/TesseraBackEnd.h "usr/lib/$arch/libTesseraBackEndDLL\\.so" "usr/lib/$arch/pkgconfig/tesserabackend\\.pc" \
      "usr/lib/$arch/cmake/TesseraBackEnd/TesseraBackEndConfig\\.cmake"
  has "$tool" usr/bin/tessera usr/share/man/man1/tessera.1.gz usr/share/bash-completion/completions/tessera
  has "$camera" usr/bin/tessera-camera usr/share/man/man1/tessera-camera.1.gz
  # Each package has its own summary line, and the programs' dependencies on
  # the system's libraries carry versions, as dpkg-shlibdeps gives them.
  summaries="$(for deb in "$runtime" "$dev" "$tool" "$camera"; do dpkg-deb -f "$deb" Description | head -n 1; done)"
  [ "$(sort -u <<<"$summaries" | wc -l)" = 4 ] || fail "the packages share summary lines: $summaries"
  for deb in "$tool" "$camera"; do
    deps="$(dpkg-deb -f "$deb" Depends)"
    for lib in libc6 libstdc++6 libgcc-s1; do
      grep -qF "$lib (>= " <<<"$deps" || fail "$(basename "$deb"): no versioned $lib in '$deps'"
    done
    grep -q "libtesserabackenddll1 (= $version)" <<<"$deps" || fail "$(basename "$deb") does not depend on its library"
  done
  # The .pc the package installs names /usr, in plain paths.
  dpkg-deb -x "$dev" "$work/devroot"
  pc="$work/devroot/usr/lib/$arch/pkgconfig/tesserabackend.pc"
  grep -qx 'prefix=/usr' "$pc" && [ "$(PKG_CONFIG_SYSROOT_DIR= PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --variable=libdir tesserabackend)" = "/usr/lib/$arch" ] ||
    fail "the packaged .pc: $(cat "$pc")"
  contents "$runtime" | grep -q include/ && fail "the header is in the run-time package"
  dpkg-deb -I "$runtime" triggers 2>/dev/null | grep -qx 'activate-noawait ldconfig' || fail "no ldconfig trigger"
  dpkg-deb -I "$runtime" shlibs 2>/dev/null | grep -q '^libTesseraBackEndDLL 1 ' || fail "no shlibs"
  dpkg-deb -I "$runtime" postinst 2>/dev/null | grep -q 'udevadm control --reload' || fail "udev is not told of the rule"
  dpkg-deb -f "$tool" Depends | grep -q "libtesserabackenddll1 (= $version)" || fail "the tool does not depend on its library"
  dpkg-deb -x "$runtime" "$work/root"; dpkg-deb -x "$tool" "$work/root"; dpkg-deb -x "$camera" "$work/root"
  for f in usr/bin/tessera usr/bin/tessera-camera $(cd "$work/root" && ls usr/lib/*.so.1* usr/lib/*/*.so.1* 2>/dev/null); do
    [ -L "$work/root/$f" ] && continue
    file -L "$work/root/$f" | grep -q ', stripped' || fail "$f is not stripped"
    id="$(readelf -n "$work/root/$f" | sed -n 's/.*Build ID: //p')"
    [ -n "$debug" ] && cmake -E tar tf "$debug" | grep -q "usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ||
      fail "no debug information for $f (build id $id) in ${debug:-a debug archive}"
  done
  LD_LIBRARY_PATH="$work/root/usr/lib" "$work/root/usr/bin/tessera" --emulate=B model 2>&1 | grep -q "model: 27927" ||
    fail "tessera from the packages does not run"
  "$work/root/usr/bin/tessera-camera" --version 2>&1 | grep -qx "tessera-camera $version" ||
    fail "tessera-camera from its package does not run"
  [ "$(dpkg-deb -f "$runtime" Maintainer)" != "" ] || fail "no maintainer"
  if command -v lintian >/dev/null; then
    lintian --tag-display-limit 0 "$runtime" "$dev" "$tool" "$camera" >"$work/lintian.log" 2>&1
    grep -E '^[EW]: ' "$work/lintian.log" && fail "lintian reports errors or warnings"
  else
    fail "lintian is not installed (scripts/setup installs it)"
  fi
else
  fail "cpack -G DEB"; cat "$work/cpack.log"
fi

[ $failed = 0 ] && echo "install tree, package config, pkg-config and Debian package are sound"
exit $failed
