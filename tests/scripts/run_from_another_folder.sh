#!/usr/bin/env bash
# scripts/run.sh started from a folder of the user's own, by a relative path,
# with a relative file name that holds a blank: the program starts in that
# folder with the arguments as typed, so that the name is the file meant
# there. On a desktop it starts as it is; without a display it runs on a
# virtual X server, or on Qt's offscreen platform when there is none, is
# told that nobody sees its screen, and the terminal's line does not claim
# where the sound goes.
#
# The script runs in a copy of the project whose install step, cmake and
# program are stand-ins: nothing is installed or built. The program notes
# the folder it started in, its arguments and its environment.
# Usage: run_from_another_folder.sh <path of scripts/run.sh>
set -u
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
project=$tmp/project
work=$tmp/home/music
mkdir -p "$project/scripts" "$project/build/release/bin" "$work/songs"
cp "$1" "$project/scripts/run.sh"
printf '#!/usr/bin/env bash\n' > "$project/scripts/deps.sh"
cat > "$project/build/release/bin/Quorvex" <<PROGRAM
#!/usr/bin/env bash
{
  echo "folder=\$PWD"
  echo "arguments=\$#"
  for a in "\$@"; do echo "argument=\$a"; done
  echo "platform=\${QT_QPA_PLATFORM:-}"
  echo "unseen=\${QUORVEX_SCREEN_UNSEEN:-}"
  echo "server=\${VIRTUAL_X:-}"
} > "$tmp/seen"
PROGRAM
chmod +x "$project/build/release/bin/Quorvex"

# The commands the script may find: the shell's own tools, a cmake that
# answers at once, and for the virtual screen an xvfb-run that notes it ran
# the program.
tools=$tmp/tools
mkdir -p "$tools" "$tmp/xvfb"
for t in bash dirname nproc; do ln -s "$(command -v "$t")" "$tools/$t"; done
printf '#!/usr/bin/env bash\nexit 0\n' > "$tools/cmake"
cat > "$tmp/xvfb/xvfb-run" <<'XVFB'
#!/usr/bin/env bash
[ "$1" = "-a" ] && shift
VIRTUAL_X=xvfb-run exec "$@"
XVFB
chmod +x "$tools/cmake" "$tmp/xvfb/xvfb-run"

failed=0
fail() {
  echo "FAIL ($case): $*"
  failed=1
}

# One way the user's machine stands: the display variables, the search path,
# what the terminal is to show, and what the program is to see.
check() {
  case=$1 display=$2 path=$3 said=$4 platform=$5 unseen=$6 server=$7
  rm -f "$tmp/seen"
  local out
  out=$(cd "$work" && env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u QUORVEX_SCREEN_UNSEEN -u VIRTUAL_X \
          DISPLAY="$display" PATH="$path" bash ../../project/scripts/run.sh "songs/first" "song.ens" 2>&1)
  local status=$?
  [ "$status" -eq 0 ] || fail "run.sh ended with status $status: $out"
  [ "$out" = "$said" ] || fail "the terminal shows \"$out\", not \"$said\""
  [ -f "$tmp/seen" ] || { fail "the program did not start"; return; }
  local expected
  expected=$(printf '%s\n' "folder=$work" "arguments=2" "argument=songs/first" "argument=song.ens" \
               "platform=$platform" "unseen=$unseen" "server=$server")
  [ "$(cat "$tmp/seen")" = "$expected" ] || fail "the program saw:
$(cat "$tmp/seen")
instead of:
$expected"
}

check "a desktop" ":0" "$tools:$tmp/xvfb" "" "" "" ""
check "no display, a virtual X server" "" "$tools:$tmp/xvfb" \
  "No display: Quorvex runs on a virtual X server (xvfb-run); what it says about its sound is printed here." \
  "" "1" "xvfb-run"
check "no display, no virtual X server" "" "$tools" \
  "No display: Quorvex runs on Qt's offscreen platform; what it says about its sound is printed here." \
  "offscreen" "1" ""

# A shell whose cd searches CDPATH, and prints the folder it found there:
# run.sh named by a path that search finds, from the folder that holds the
# project.
case="CDPATH set"
rm -f "$tmp/seen"
out=$(cd "$tmp" && env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u QUORVEX_SCREEN_UNSEEN -u VIRTUAL_X \
        DISPLAY=":0" PATH="$tools:$tmp/xvfb" CDPATH="$tmp" bash project/scripts/run.sh "song.ens" 2>&1)
[ $? -eq 0 ] || fail "run.sh ended with an error: $out"
[ "$(head -n 1 "$tmp/seen" 2>/dev/null)" = "folder=$tmp" ] || fail "the program did not start in $tmp: $out"

[ "$failed" -eq 0 ] && echo "run.sh starts the program in the folder it was started in, as the screen allows"
exit "$failed"
