# Shared by the velk tests. Each test runs in the private namespace of
# tests/harness/in-namespace: its /dev and /var/lock are its own.
# $1 of every test is the velk script; VELK_BUILD_DIR names the built tree.
set -euo pipefail
VELK_SCRIPT=$1
started=()
scratch=()
. "$(dirname "${BASH_SOURCE[0]}")/../harness/own-children"
trap 'stop_own_children ${started[@]+"${started[@]}"}
      rm -rf ${scratch[@]+"${scratch[@]}"}' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The command under test, on the tree ctest built, with the JVM's JNI checks.
# Started through env, it keeps its process id down to the JVM.
velk_command=(env VELK_SKIP_BUILD=1 VELK_JAVA_OPTIONS=-Xcheck:jni "$VELK_SCRIPT")
velk() {
    "${velk_command[@]}" "$@"
}

# unprivileged COMMAND...: COMMAND without any capability, under the caller's
# own user id (root, or the namespace's root that maps the caller), so that
# mode bits alone decide, as for any user. Keeping the user id lets it reach
# the checkout and the build wherever they are, also under a 0700 home that
# another user (nobody) could not enter. Tests therefore deny by mode bits
# (a mode without the owner's bits), never by owner.
unprivileged() {
    setpriv --bounding-set=-all --inh-caps=-all env HOME=/tmp "$@"
}

# make_port NAME: a null-modem pair by socat; the library opens /dev/NAME, the test plays /dev/NAME-peer.
make_port() {
    socat pty,raw,echo=0,link="/dev/$1" pty,raw,echo=0,link="/dev/$1-peer" &
    started+=($!)
    for _ in $(seq 500); do
        [[ -e /dev/$1 && -e /dev/$1-peer ]] && return 0
        sleep 0.01
    done
    fail "socat made no /dev/$1"
}

# live_process: starts a process that outlives the test's checks; its pid is in $live_pid.
live_process() {
    sleep 600 &
    live_pid=$!
    started+=("$live_pid")
}

# expect_line TEXT REGEX WHAT: TEXT has a line matching the extended REGEX.
expect_line() {
    grep -Eq -- "$2" <<< "$1" || fail "$3: no line matching '$2' in:"$'\n'"$1"
}

# expect_error LINE COMMAND...: COMMAND fails with exactly LINE on standard error.
expect_error() {
    local expected=$1 status=0 err out
    shift
    err=$(mktemp) out=$(mktemp)
    "$@" > "$out" 2> "$err" || status=$?
    [[ $status != 0 ]] || fail "'$*' succeeded"
    [[ $(cat "$err") == "$expected" ]] || fail "'$*' printed on standard error:"$'\n'"$(cat "$err")"$'\n'"expected: $expected"
    ! grep -Eq 'Exception|^\s+at ' "$out" || fail "'$*' printed a stack trace: $(cat "$out")"
    rm -f "$err" "$out"
}

# german_locale: makes the glibc locale de_DE.UTF-8 in a scratch directory
# and sets $german to the env command that runs a program under it. Checks
# that it changes the system's texts, so a test under it is a real one.
german_locale() {
    local locales
    locales=$(mktemp -d)
    scratch+=("$locales")
    localedef -i de_DE -f UTF-8 "$locales/de_DE.UTF-8" ||
        fail "localedef made no de_DE.UTF-8 (Debian packages locales and libc-l10n)"
    german=(env LOCPATH="$locales" LC_ALL=de_DE.UTF-8 LANGUAGE=de)
    [[ $("${german[@]}" stty -F /dev/null 2>&1) == *"Unpassender IOCTL"* ]] ||
        fail "de_DE.UTF-8 does not change the system's texts: $("${german[@]}" stty -F /dev/null 2>&1)"
}

# expected_text NAME [KEY=VALUE...]: the library's text NAME as the tests
# expect it (tests/expected-texts).
expected_text() {
    "$(dirname "${BASH_SOURCE[0]}")/../harness/expected-text" "$@"
}

# lock_text PID: a lock file's text for PID, as the library writes it.
lock_text() {
    expected_text lock_file pid="$1"
}

# expect_exact_line TEXT LINE WHAT: TEXT has LINE as one of its lines, letter for letter.
expect_exact_line() {
    grep -Fxq -- "$2" <<< "$1" || fail "$3: no line '$2' in:"$'\n'"$1"
}
