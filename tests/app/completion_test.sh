#!/usr/bin/env bash
# End to end: the bash completion of kxloader and kxsim, sourced with
# bash-completion into bash: the words it offers for a table of command
# lines (options, the devices `kxloader --list-ports` names, the rates and
# ports of -r and -c, file and directory names), and the same through Tab
# in an interactive bash in tmux, where bash itself splits the line.
#   completion_test.sh KXLOADER KXSIM SOURCE_DIR
set -u
kx=$(realpath "$1")
kxsim=$(realpath "$2")
src=$(realpath "$3")
completion=$src/packaging/bash-completion/kxloader
framework=/usr/share/bash-completion/bash_completion
[ -f "$framework" ] || { echo "SKIP: bash-completion is not installed"; exit 77; }
dir=$(mktemp -d)
socket="kxloader-completion-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null; rm -rf "$dir"' EXIT
fail() {
    echo "FAIL (completion): $*"
    exit 1
}

# The programs by their names, and a stand-in kxloader whose port list has a
# link to a device (with ":" and " (" in the line), the system console (which
# kxloader refuses) and names with a space, with "$(...)" and with a "*":
# data, to be offered quoted and never expanded.
mkdir -p "$dir/bin" "$dir/stub" "$dir/work/images" "$dir/work/logs"
ln -s "$kx" "$dir/bin/kxloader"
ln -s "$kxsim" "$dir/bin/kxsim"
cat >"$dir/stub/kxloader" <<'EOF'
#!/bin/sh
[ "$1" = --list-ports ] || exit 1
echo "/dev/ttyUSB3: driver ftdi_sio, USB 0403:6001, FTDI FT232R USB UART, serial A5"
echo "/dev/serial/by-id/usb-FTDI_FT232R_A5-if00-port0 (/dev/ttyUSB3): driver ftdi_sio, USB 0403:6001"
echo "/dev/ttyS0 (system console): driver serial, I/O 0x3F8, IRQ 4"
echo "/dev/serial/by-path/my port: driver ftdi_sio"
echo '/dev/odd$(touch PWNED)$HOME*: driver x'
EOF
chmod +x "$dir/stub/kxloader"
touch "$dir/work/fw.hex" "$dir/work/fw.s19" "$dir/work/other.txt"
# This computer's ports but its console.
real_ports=$("$kx" --list-ports | sed 's/: .*//; / (system console)$/d; s/ (.*//' | tr '\n' ' ')

# offered BIN LINE: what the completion offers at the end of LINE, one word a
# line, sorted, then "nospace" when it asked for no space after the word.
# COMP_WORDS is split as bash splits it: at blanks and at each "=", a
# backslash keeping the character after it in the word.
cat >"$dir/offer.sh" <<'EOF'
. /usr/share/bash-completion/bash_completion
. "$COMPLETION"
set -u  # as a user's shell may be: the completion must not trip over it
compopt() { [ "$1 $2" = "-o nospace" ] && nospace=1; }
PATH=$1:$PATH
line=$2
COMP_LINE=$line
COMP_POINT=${#line}
COMP_WORDS=()
word=""
for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [ "$c" = "\\" ]; then
        word+=${line:i:2}
        i=$((i + 1))
    elif [ "$c" = " " ]; then
        [ -n "$word" ] && COMP_WORDS+=("$word")
        word=""
    elif [ "$c" = "=" ]; then
        [ -n "$word" ] && COMP_WORDS+=("$word")
        COMP_WORDS+=("=")
        word=""
    else
        word+=$c
    fi
done
COMP_WORDS+=("$word")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
nospace=0
complete_function=$(complete -p "${COMP_WORDS[0]}" | sed 's/.*-F \([^ ]*\) .*/\1/')
"$complete_function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}" | sort
[ "$nospace" = 1 ] && echo nospace
true
EOF
offered() {
    (cd "$dir/work" && COMPLETION=$completion bash --norc --noprofile "$dir/offer.sh" "$1" "$2" 2>&1) |
        tr '\n' ' ' | sed 's/ $//'
}

# LINE | the programs' directory | the words offered (sorted; "nospace" last)
fails=0
while IFS='|' read -r line bin want; do
    [ -n "$line" ] || continue
    line=${line%"${line##*[! ]}"}  # the table's padding, not the line's own end
    want=${want# }
    want=${want%"${want##*[! ]}"}
    got=$(offered "$dir/${bin// /}" "$line")
    if [ "$got" != "$want" ]; then
        echo "FAIL: '$line' offers '$got', expected '$want'"
        fails=1
    fi
done <<EOF
kxloader --rep           | bin  | --report= nospace
kxloader --re            | bin  | --record-bytes= --report=
kxloader --record-bytes= | bin  |
kxloader --co            | bin  | --com1= --com2= --com3= --com4=
kxloader --list          | bin  | --list-ports
kxloader --com2=         | bin  | $(printf '%s\n' $real_ports rfc2217:// sim | sort | tr '\n' ' ')
kxloader --com1=s        | bin  | sim
kxloader --com4=rf       | bin  | rfc2217:// nospace
kxloader --com1=         | stub | /dev/odd\\\$\(touch\ PWNED\)\\\$HOME\* /dev/serial/by-id/usb-FTDI_FT232R_A5-if00-port0 /dev/serial/by-path/my\ port /dev/ttyUSB3 rfc2217:// sim
kxloader --com3 /dev/ser | stub | /dev/serial/by-id/usb-FTDI_FT232R_A5-if00-port0 /dev/serial/by-path/my\ port
kxloader --com1=/dev/odd | stub | /dev/odd\\\$\(touch\ PWNED\)\\\$HOME\*
kxloader --com2=/dev/tty | stub | /dev/ttyUSB3
kxloader --com1=/dev/serial/by-path/my\ p | stub | /dev/serial/by-path/my\ port
kxloader -c              | bin  | -c1 -c2 -c3 -c4
kxloader -c 3            | bin  | 3
kxloader -r1             | bin  | -r115200 -r19200
kxloader -r 5            | bin  | 57600
kxloader -c1 -r9600 fw   | bin  | fw.hex fw.s19
kxloader --batch o       | bin  | other.txt
kxloader --sim fw        | bin  | fw.hex fw.s19
kxloader --sim -c        | bin  | -c1 -c2 -c3 -c4
kxloader -- --rep        | bin  |
kxloader -- --report=o   | bin  | other.txt
kxloader -- -c           | bin  | -c1 -c2 -c3 -c4
kxloader --state-dir=    | bin  | images logs
kxloader --report=       | bin  | - fw.hex fw.s19 images logs other.txt
kxloader --trace=l       | bin  | logs
kxloader --expect-checksum=  | bin  |
kxsim --dev              | bin  | --device= nospace
kxsim --on               | bin  | --once
kxsim --log=fw.h         | bin  | fw.hex
kxsim --log fw.h         | bin  |
kxsim --settings -       | bin  | --device= --help --image= --io-log= --log= --once --rfc2217= --settings= --version
EOF
[ "$fails" = 0 ] || exit 1
[ ! -e "$dir/work/PWNED" ] || fail "a port's name was run as a command"

# Sourced without bash-completion: nothing registered, nothing printed.
out=$(bash --norc --noprofile -c ". '$completion'; complete -p kxloader kxsim 2>/dev/null; echo \$?" 2>&1)
[ "$out" = 1 ] || fail "sourced without bash-completion: '$out'"

# Tab in an interactive bash: bash splits the line itself.
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed (the table passed)"; exit 77; }
screen() { tmux -L "$socket" capture-pane -p -J -t sh; }
tmux -L "$socket" -f /dev/null new-session -d -s sh -x 100 -y 20 -c "$dir/work" \
    "env -i HOME='$dir' TERM=xterm PATH='$dir/bin:/usr/bin:/bin' PS1='$ ' HISTFILE=/dev/null bash --norc --noprofile -i" ||
    fail "tmux did not start"
# With errexit and another IFS, as a user's shell may have them: Tab must
# neither end that shell nor lose its words.
tmux -L "$socket" send-keys -t sh ". $framework; . '$completion'; set -e; IFS=,; echo READY" Enter
# The prompt's line without its trailing blanks, and where the cursor is.
prompt_line() {
    echo "$(screen | grep '^\$ ' | tail -n 1 | sed 's/ *$//')@$(tmux -L "$socket" display -p -t sh '#{cursor_x}')"
}
tab() {  # tab TYPED EXPECTED: EXPECTED is the line after TYPED and Tab
    local want
    want="\$ ${2% }@$((${#2} + 2))"
    tmux -L "$socket" send-keys -t sh -l "$1"
    tmux -L "$socket" send-keys -t sh Tab
    for _ in $(seq 50); do
        [ "$(prompt_line)" = "$want" ] && break
        sleep 0.1
    done
    [ "$(prompt_line)" = "$want" ] || fail "'$1' and Tab gave '$(prompt_line)', expected '$want'"
    tmux -L "$socket" send-keys -t sh C-u
}
for _ in $(seq 50); do screen | grep -qx READY && break; sleep 0.1; done
screen | grep -qx READY || fail "the completion did not load: $(screen)"
tab "kxloader --list-" "kxloader --list-ports "
tab "kxloader --com1=s" "kxloader --com1=sim "
tab "kxloader --state-dir=im" "kxloader --state-dir=images/"
tab "kxloader -c2 -r57600 fw.h" "kxloader -c2 -r57600 fw.hex "
tab "kxsim --image=im" "kxsim --image=images/"
tab "kxloader --report=fw.h" "kxloader --report=fw.hex "
tab "$dir/stub/kxloader --com1=/dev/serial/by-pa" "$dir/stub/kxloader --com1=/dev/serial/by-path/my\\ port "
tab "$dir/stub/kxloader --com1='/dev/serial/by-pa" "$dir/stub/kxloader --com1='/dev/serial/by-path/my port' "
echo "PASS (completion): the table and Tab in bash"
