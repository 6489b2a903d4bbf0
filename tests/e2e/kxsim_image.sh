#!/bin/sh
# End to end: kxsim keeps its last image until a loader has started a new
# one, and writes it through new files renamed into place.
#   kxsim_image.sh KXSIM KXLOADER SOURCE_DIR
set -u
e2e_name=kxsim_image
. "$(dirname "$0")/e2e_lib.sh"
kxsim=$1
kxloader=$2
source_dir=$3
cd "$tmp" || exit 1

# Runs that serve no loader: the files stay as they were.
printf good >img.bin
printf good >img.s19
for where in --rfc2217=nonsense --device=/nonexistent; do
    "$kxsim" --image=img "$where" >sim.out 2>sim.err
    status=$?
    [ "$status" -eq 1 ] || fail "kxsim $where exited $status, not 1"
    [ "$(cat img.bin)" = good ] && [ "$(cat img.s19)" = good ] || fail "kxsim $where changed the image"
done
grep -qF "no load was started; img.bin and img.s19 left as they were" sim.err ||
    fail "kxsim did not say why the image stayed"

# The log, written as the run goes: a link at its name is refused, not
# followed; a FIFO nobody reads is refused, not waited for; a write that
# fails is told once.
ln -sf victim-log kxsim.log
timeout 60 "$kxsim" --log=kxsim.log --rfc2217=nonsense >sim.out 2>sim.err
status=$?
[ "$status" -eq 2 ] || fail "kxsim --log=LINK exited $status, not 2"
[ ! -e victim-log ] || fail "the log went through the link"
grep -qF "kxsim: --log: kxsim.log: a symbolic link (name the file it points to)" sim.err ||
    fail "the link was not told"
mkfifo log.fifo
timeout 60 "$kxsim" --log=log.fifo --rfc2217=nonsense >sim.out 2>sim.err
status=$?
[ "$status" -eq 2 ] || fail "kxsim --log=FIFO exited $status, not 2"
grep -qF "kxsim: --log: log.fifo: a FIFO nobody reads" sim.err || fail "the FIFO was not told"
"$kxsim" --log=/dev/full --rfc2217=nonsense >sim.out 2>sim.err
[ "$(grep -c 'kxsim: cannot write the log /dev/full: No space left on device' sim.err)" -eq 1 ] ||
    fail "the log's write failure was not told once"

# load_into [WRAPPER...]: one load into `kxsim --once --image=img`, run
# through WRAPPER; kxsim's status in $end_status. The records are joined:
# what is looked at is the image kxsim writes, not the load's pace.
load_into() {
    start_bg sim.out sim.err "$@" "$kxsim" --once --image=img --log=sim.log baud=115200 \
        erase_ms=100 chksum_ms=100
    first_line sim.out "$bg_pid"
    sim_pid=$bg_pid
    timeout 120 "$kxloader" --batch "--com1=$line" --record-bytes=252 -c1 -r115200 \
        "$source_dir/examples/hvcode.hex" \
        >loader.out 2>&1 || fail "the load failed"
    wait_end "$sim_pid" 60
}

# A load: the image files are new files; links in their place are
# replaced, not written through.
printf precious >victim
ln -sf victim img.bin
ln -sf nowhere img.s19
load_into
[ "$end_status" -eq 0 ] || fail "kxsim exited $end_status"
[ "$(cat victim)" = precious ] || fail "the image went through the link"
[ ! -e nowhere ] || fail "a dangling link's target was created"
[ -f img.bin ] && [ ! -L img.bin ] && [ -f img.s19 ] && [ ! -L img.s19 ] ||
    fail "the image files are not files of their own"
check_image "$source_dir/examples/hvcode.hex" img
[ -z "$(ls | grep '\.new')" ] || fail "new files left behind: $(ls)"
# The disk fills (a file size limit the .bin fits under and the .s19 does
# not; it must fail the write, not kill kxsim): the two old files stay, no
# new file is left, and the reason is told; so is the log's, once.
rm -f img.bin img.s19
printf good >img.bin
printf good >img.s19
rm -f sim.log
load_into prlimit --fsize=65536
[ "$end_status" -eq 1 ] || fail "kxsim under a file size limit exited $end_status, not 1"
[ "$(cat img.bin)" = good ] && [ "$(cat img.s19)" = good ] || fail "one image file changed alone"
[ -z "$(ls | grep '\.new')" ] || fail "new files left behind: $(ls)"
grep -qF "kxsim: cannot write the flash image: img.s19: File too large; img.bin and img.s19 left as they were" \
    sim.err || fail "the write failure was not told: $(cat sim.err)"
[ "$(grep -c 'kxsim: cannot write the log sim.log: File too large' sim.err)" -eq 1 ] ||
    fail "the log's failure was not told once"
echo "PASS (kxsim_image): the image kept without a load, written anew after one"
