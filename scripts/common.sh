# Shared by the project's scripts (sourced, not run): the Debian packages the builds
# need, installing what is missing, and the virtual display and Wine server that the
# tests and the program run with. Each script stops exactly the processes it started.

REPO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_ROOT="$REPO_ROOT/build"
export WINEPREFIX="${WINEPREFIX:-$BUILD_ROOT/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"

# Everything the two builds, their tests, the program and the benchmark use.
SUMBRIGHT_PACKAGES=(
    cmake ninja-build g++ g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
    wine wine32:i386 wine64 xvfb xauth fonts-ipafont-gothic imagemagick
    googletest libssl-dev python3 python3-cryptography-vectors openssl rhash unzip osslsigncode
    qemu-user gcc-multilib g++-multilib python3-fusepy fuse3
)

missing_packages() {
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
            printf '%s\n' "$package"
    done
}

# Installs the packages that are missing; as another user than root it prints the exact
# command and fails instead.
ensure_packages() {
    local -a missing
    mapfile -t missing < <(missing_packages "$@")
    [ ${#missing[@]} -eq 0 ] && return 0
    local need_i386=0 package
    for package in "${missing[@]}"; do
        [[ "$package" == *:i386 ]] && need_i386=1
    done
    local install="apt-get install -y --no-install-recommends ${missing[*]}"
    local prepare="apt-get update"
    if [ $need_i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        prepare="dpkg --add-architecture i386 && apt-get update"
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${missing[*]}" >&2
        echo "Install them as root with:" >&2
        echo "  $prepare && $install" >&2
        return 1
    fi
    echo "Installing: ${missing[*]}"
    bash -c "$prepare" >/dev/null && DEBIAN_FRONTEND=noninteractive $install >/dev/null
}

STARTED_PIDS=()
STARTED_WINESERVER=0

# Ends what this script started: our Wine server with every Wine program of the prefix
# (wineserver -k ends the background services too), then the display.
stop_started_processes() {
    if [ $STARTED_WINESERVER -eq 1 ]; then
        wineserver -k >/dev/null 2>&1 || true
    fi
    local pid
    for pid in "${STARTED_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${STARTED_PIDS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    STARTED_PIDS=()
    STARTED_WINESERVER=0
}

# A virtual display of its own, on a display number that Xvfb picks as free.
start_virtual_display() {
    local number_file
    number_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
    STARTED_PIDS+=($!)
    local tries=0
    while [ ! -s "$number_file" ] && [ $tries -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    local number
    number=$(tr -dc '0-9' <"$number_file")
    rm -f "$number_file"
    if [ -z "$number" ]; then
        echo "Xvfb did not start" >&2
        return 1
    fi
    export DISPLAY=":$number"
}

# One persistent Wine server for the private prefix, so each Wine start is quick; a
# server already running for the prefix (someone else's) is used and left alone. The
# prefix is made once; its settings (fonts, X11 driver) are imported when they change.
start_wine() {
    # The prefix is made before our server starts: wineboot under a persistent server
    # was seen to leave two services.exe behind, and every first window then waited 10 s.
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "Creating the Wine prefix $WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        wineboot -i </dev/null >/dev/null 2>&1
        wineserver -w
    fi
    # In the foreground (-f) the server stays our child, so we know its id; it exits at
    # once with status 2 when a server for the prefix already runs.
    wineserver -f -p </dev/null >/dev/null 2>&1 &
    local pid=$! tries=0 status=0
    while [ $tries -lt 5 ] && kill -0 "$pid" 2>/dev/null; do
        sleep 0.1
        tries=$((tries + 1))
    done
    if kill -0 "$pid" 2>/dev/null; then
        STARTED_PIDS+=("$pid")
        STARTED_WINESERVER=1
    else
        wait "$pid" || status=$?
        if [ $status -ne 2 ]; then
            echo "wineserver -p failed (status $status)" >&2
            return 1
        fi
    fi
    # Wine starts its background services with the first program under a server, and
    # the desktop process (explorer.exe /desktop) with the first program that needs it;
    # both inherit that program's output and hold it open while they live, so whoever
    # reads that program's output through a pipe (ctest, $(...), | tr) waits for them.
    # The desktop process ends a second after the last program using it and starts
    # again with the next one, so every later program could be caught the same way.
    # Hence, with all output detached: a program that waits for good (cmd reading a
    # pipe no one writes), so the desktop stays in use while our server lives, and a
    # throwaway program that starts the services and the desktop before any other.
    if [ $STARTED_WINESERVER -eq 1 ]; then
        local fifo idle_input
        fifo=$(mktemp -u)
        mkfifo "$fifo" || return 1
        exec {idle_input}<>"$fifo"
        rm -f "$fifo"
        wine cmd /c pause <&$idle_input >/dev/null 2>&1 &
        exec {idle_input}<&-
    fi
    wine cmd /c exit </dev/null >/dev/null 2>&1
    # The prefix's settings are imported again whenever the settings file changed.
    local settings="$REPO_ROOT/scripts/wine-prefix.reg" stamp="$WINEPREFIX/.sumbright-settings"
    if [ ! "$stamp" -nt "$settings" ]; then
        wine regedit "$settings" </dev/null >/dev/null 2>&1
        touch "$stamp"
    fi
}

# Configures a build folder with Ninja. The arguments (the toolchain file of the Windows
# build) are given only when the folder is new: CMake reads a toolchain file once, and on
# a later configure it would warn that the variable was not used.
configure_build() {
    local dir=$1
    shift
    local -a first=()
    [ -f "$dir/CMakeCache.txt" ] || first=(-G Ninja "$@")
    cmake -S "$REPO_ROOT" -B "$dir" "${first[@]}" >/dev/null
}

WIN_BUILD="$BUILD_ROOT/win"
NATIVE_BUILD="$BUILD_ROOT/native"

configure_windows_build() {
    configure_build "$WIN_BUILD" -DCMAKE_TOOLCHAIN_FILE="$REPO_ROOT/cmake/mingw-i686.cmake"
}

# The Wine processes of this prefix (programs, their background services, the server),
# found by the executable they run and the WINEPREFIX in their environment: one per line,
# the process id and its command line.
prefix_processes() {
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        case $(readlink "/proc/$pid/exe" 2>/dev/null) in
            */wine*) ;;
            *) continue ;;
        esac
        if tr '\0' '\n' <"$environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
            echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
        fi
    done
    return 0
}
