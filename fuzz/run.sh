#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) and runs each for a
# bounded time: fuzz/run.sh [SECONDS_PER_TARGET]. Seeds: the test builder's demos, and the
# recorded demos of VORLIX_DEMOS cut into pieces, and their texts for the text reader. Exits non-zero on any finding; findings are
# kept in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/install-deps.sh --fuzz
dir=build/fuzz
CC=clang CXX=clang++ cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIX_FUZZ=ON \
  -DVORLIX_TESTS=OFF >/dev/null
cmake --build $dir
cmake -S . -B build/seeds -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/seeds --target make_demo >/dev/null

demo_corpus=$dir/corpus-demo_pass
report_corpus=$dir/corpus-report
text_corpus=$dir/corpus-demo_text
gzip_corpus=$dir/corpus-demo_gzip
recording_corpus=$dir/corpus-recording
mkdir -p $demo_corpus $report_corpus $text_corpus $gzip_corpus $recording_corpus $dir/findings
seed() {  # seed NAME SWITCHBYTES FILE [BYTES]
  { printf "$2"; head -c "${4:-100000000}" "$3"; } > "$demo_corpus/$1"
}
build/seeds/tests/make_demo $dir/gen.dm2 40 12 5
seed gen-nop '\x00\x00' $dir/gen.dm2
seed gen-best '\x03\x00' $dir/gen.dm2
seed gen-fov '\x0a\x00' $dir/gen.dm2
seed gen-edits '\xc0\x3f' $dir/gen.dm2
seed gen-gzip '\x07\x00' $dir/gen.dm2
if [ -n "${VORLIX_DEMOS:-}" ]; then
  for f in "$VORLIX_DEMOS"/*.dm2; do
    b=$(basename "$f" .dm2)
    seed "$b-head" '\x00\x00' "$f" 6000
    seed "$b-best" '\x03\x00' "$f" 12000
    seed "$b-fov-range" '\x1a\x22' "$f" 9000
  done
fi
# the findings kept from earlier campaigns, as they are
if [ -n "${VORLIX_DEMOS:-}" ] && [ -d "$VORLIX_DEMOS/../fuzz" ]; then
  for f in "$VORLIX_DEMOS"/../fuzz/demo_pass-*; do cp "$f" "$demo_corpus/"; done
fi
# compressed demos as they are stored: whole, two members, bytes after the stream, cut short
gzip -n -c $dir/gen.dm2 > $gzip_corpus/whole.gz
cat $gzip_corpus/whole.gz $gzip_corpus/whole.gz > $gzip_corpus/members.gz
{ cat $gzip_corpus/whole.gz; head -c 300 $dir/gen.dm2; } > $gzip_corpus/after.gz
head -c 2000 $gzip_corpus/whole.gz > $gzip_corpus/cut.gz
# a good member, then one cut off
{ cat $gzip_corpus/whole.gz; head -c 1500 $gzip_corpus/whole.gz; } > $gzip_corpus/member-cut.gz
# the texts of demos, made by the program itself
cmake --build build/seeds --target vorlix >/dev/null
build/seeds/vorlix -dump $dir/gen.dm2 > $text_corpus/gen.txt
head -c 20000 $text_corpus/gen.txt > $text_corpus/gen-head.txt
printf 'block 1\n  print level=2 "a\\x01\\n"\n  packetentities\n    entity 5 bits=0x8081 origin_x=1.5\n    end 0\nend\n  raw 0102\n' > $text_corpus/small.txt
printf '%%filename by %%playername %%kills %%time\0hp,ammo\0%%hp[0:none,###] %%ammo\0\x05\x07\0\x03' > $report_corpus/simple
printf '%%startinv\0\0\0\x03\x33\x01\x02\x0d\x02\x02\x01\x01\x06\x02\x01\x01\x01\x01\x15\x01\x33\x01\x01\x01\x01\x01\x01\x01\x01\x63\x01' > $report_corpus/builtin
printf '%%invitems{a b}%%invformat{%%a[1:x\\\\,y,#]\b}%%startinv%%endinv%%dumpinv%%dumpreport' > $report_corpus/settings
# server recordings: a player's byte, then the blocks after the magic, whole and cut
if [ -n "${VORLIX_DEMOS:-}" ] && [ -d "$VORLIX_DEMOS/../mvd2" ]; then
  n=0
  for f in "$VORLIX_DEMOS"/../mvd2/*.mvd2*; do
    n=$((n + 1))
    # read whole each time: a reader stopped early would end the script (pipefail)
    gzip -dcf "$f" > $dir/recording.tmp
    { printf '\x01'; head -c 40004 $dir/recording.tmp | tail -c +5; } > $recording_corpus/rec-$n
    { printf '\x02'; head -c 12004 $dir/recording.tmp | tail -c +5; } > $recording_corpus/rec-$n-head
  done
  rm -f $dir/recording.tmp
fi
printf '\x00\x05\x00\x01\x01\x01\x01\x01' > $recording_corpus/nops

status=0
targets="demo_pass_fuzz report_fuzz demo_text_fuzz demo_gzip_fuzz recording_fuzz"
for target in $targets; do
  corpus=$demo_corpus
  [ $target = report_fuzz ] && corpus=$report_corpus
  [ $target = demo_text_fuzz ] && corpus=$text_corpus
  [ $target = demo_gzip_fuzz ] && corpus=$gzip_corpus
  [ $target = recording_fuzz ] && corpus=$recording_corpus
  echo "== $target for ${seconds}s"
  if ! $dir/fuzz/$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix=$dir/findings/ "$corpus" 2>&1 | tail -n 25; then
    status=1
  fi
done
exit $status
