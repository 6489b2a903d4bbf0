# Included from the top CMakeLists.txt before the modules when KX_FUZZ is on:
# every module is built with coverage feedback for libFuzzer and with ASan and
# UBSan, so a finding anywhere below a target stops the run. -O1, as
# libFuzzer's own guide builds, on the Debug tree (whose asserts stay): the
# unoptimised code ran the targets several times slower.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "KX_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
add_compile_options(-O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)
