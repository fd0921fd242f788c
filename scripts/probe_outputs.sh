#!/usr/bin/env bash
# Writes pst-probe's outputs for every sample into OUTDIR, so that a refactor can be checked
# for unchanged behaviour with `diff -r OLD NEW`: per sample and mode the folder list and every
# listed item, and every message as EML (MIME boundaries masked, since they are random).
# usage: scripts/probe_outputs.sh OUTDIR [PROBE] [SAMPLES_DIR]
set -u
out=${1:?usage: probe_outputs.sh OUTDIR [PROBE] [SAMPLES_DIR]}
mkdir -p "$out"
out=$(realpath "$out")
probe=${2:-build/dev/tests/probe/pst-probe}
samples=${3:-../shared/testdata/pst}
probe=$(realpath "$probe")
mkdir -p "$out"

one() {
  local probe=$1 out=$2 file=$3
  local name
  name=$(basename "$file")
  for mode in standard advanced deep; do
    timeout 900 "$probe" list "$file" --mode $mode >"$out/$name.$mode.list" 2>&1
    echo "rc=$?" >>"$out/$name.$mode.list"
    timeout 1800 "$probe" items "$file" --mode $mode >"$out/$name.$mode.items" 2>&1
    echo "rc=$?" >>"$out/$name.$mode.items"
  done
  mkdir -p "$out/$name.eml"
  timeout 900 "$probe" emls "$file" "$out/$name.eml" >"$out/$name.emls" 2>&1
  echo "rc=$?" >>"$out/$name.emls"
  sed -i "s|$out/||g" "$out/$name.emls"
  find "$out/$name.eml" -type f -name '*.eml' -exec sed -i -E 's/(__=_Part_Boundary_[0-9]+_)[0-9.]+/\1X/g' {} +
}
export -f one

find "$samples" -maxdepth 1 -type f \( -name '*.pst' -o -name '*.ost' \) -print0 | sort -z |
  xargs -0 -P "${JOBS:-4}" -I{} bash -c 'one "$@"' _ "$probe" "$out" {}
