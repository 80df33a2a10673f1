#!/bin/sh
# The tier each kind of CPU gets by its own CPUID: a native 32-bit build of digest_test,
# run under qemu-user on an emulated CPU whose CPUID is that model's (an instruction the
# model lacks ends the program, as that CPU would).
#   cpu_model_test.sh build SOURCE BUILD GENERATOR BUILD_TYPE
#       configures and builds the 32-bit digest_test in BUILD
#   cpu_model_test.sh run BUILD MODEL BLOCKS
#       runs it on `qemu-i386 -cpu MODEL`: the program's own choice must be BLOCKS (what
#       DigestBlocksInUse says, the first fact of its line) and every test must pass; the
#       block-edge splits are left out, they take seconds emulated and the other entries
#       run them on every tier
set -u
case "$1" in
build)
    [ $# -eq 5 ] || { echo "usage: $0 build SOURCE BUILD GENERATOR BUILD_TYPE" >&2; exit 2; }
    cmake -S "$2" -B "$3" -G "$4" -DCMAKE_BUILD_TYPE="$5" -DSUMBRIGHT_SANITIZE=OFF \
        -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 >/dev/null &&
        cmake --build "$3" -j 4 --target digest_test
    ;;
run)
    [ $# -eq 4 ] || { echo "usage: $0 run BUILD MODEL BLOCKS" >&2; exit 2; }
    output=$(env -u SUMBRIGHT_DIGEST_TIER -u SUMBRIGHT_DIGEST_BMI2 -u SUMBRIGHT_DIGEST_FUSED \
        qemu-i386 -cpu "$3" "$2/tests/digest/digest_test" --gtest_brief=1 '--gtest_filter=-DigestBoundary.*' 2>&1)
    status=$?
    printf '%s\n' "$output"
    chosen=$(printf '%s\n' "$output" | sed -n 's/^digest blocks: \([^;]*\).*/\1/p')
    if [ "$chosen" != "$4" ]; then
        echo "FAIL: on $3 the program chose \"$chosen\", expected \"$4\""
        exit 1
    fi
    if [ $status -ne 0 ]; then
        echo "FAIL: on $3 digest_test ended with status $status"
        exit 1
    fi
    ;;
*)
    echo "usage: $0 build|run ..." >&2
    exit 2
    ;;
esac
