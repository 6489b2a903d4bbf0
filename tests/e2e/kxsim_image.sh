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

# A load: the image files are new files; links in their place are
# replaced, not written through.
printf precious >victim
ln -sf victim img.bin
ln -sf nowhere img.s19
start_bg sim.out sim.err "$kxsim" --once --image=img baud=115200 erase_ms=100 chksum_ms=100
first_line sim.out "$bg_pid"
sim_pid=$bg_pid
timeout 120 "$kxloader" --batch "--com1=$line" -c1 -r115200 "$source_dir/examples/hvcode.hex" \
    >loader.out 2>&1 || fail "the load failed"
wait_end "$sim_pid" 10
[ "$end_status" -eq 0 ] || fail "kxsim exited $end_status"
[ "$(cat victim)" = precious ] || fail "the image went through the link"
[ ! -e nowhere ] || fail "a dangling link's target was created"
[ -f img.bin ] && [ ! -L img.bin ] && [ -f img.s19 ] && [ ! -L img.s19 ] ||
    fail "the image files are not files of their own"
check_image "$source_dir/examples/hvcode.hex" img
[ -z "$(ls | grep '\.new')" ] || fail "new files left behind: $(ls)"
echo "PASS (kxsim_image): the image kept without a load, written anew after one"
