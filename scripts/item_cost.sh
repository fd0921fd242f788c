#!/usr/bin/env bash
# What one crafted item costs each command in files of growing size: the data-tree bombs
# of make_hostile_items (a body, an attachment and a contact's picture whose trees claim
# 803 MB) in their own file and padded with zeros (sparse) to 256 MB and 4 GB, each run
# under /usr/bin/time -v: pst-probe item, eml, attach 1 (attachment and picture), and the
# Save (export_bench --save-only, 8 threads). Then the cost families (make_hostile_items
# --cost) in files of 4 KB pages, of 512-byte pages and ANSI files: a plain body under the
# item's budget named from one leaf and one of 200 MB the file really holds, an HTML body
# named from one leaf and one of 200 MB held as binary, 8-bit and UTF-16 text, 100 rows
# whose subjects are such trees (tree and list in the three modes), 10 rows whose
# attachments are, 30 embedded messages with 8 MB attachments and 100,000 attachments of
# one message. ITEM_COST_FORMATS (default "4k unicode ansi") and ITEM_COST_ONLY (a name
# prefix, default "cost-") choose among them. One line per run: exit status,
# wall and CPU seconds, peak resident MiB, the size of what it wrote, how many files of 0
# bytes it left and, for the Save, what it counted saved, incomplete and failed.
#
#   scripts/item_cost.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR defaults to build/dev; WORK_DIR (default: a new folder below /tmp) takes the
# files, about 1 MB each on disk whatever their length, but for the large bodies of the
# 512-byte-page and ANSI files (200 MB each, one family's files at a time).
set -euo pipefail
build=${1:-build/dev}
work=${2:-$(mktemp -d /tmp/item-cost-XXXXXX)}
probe=$build/tests/probe/pst-probe
bench=$build/bench/export_bench
mkdir -p "$work"
# ITEM_COST_BOMBS=0 leaves the tree bombs out.
: >"$work/made.txt"
[ "${ITEM_COST_BOMBS:-1}" = 0 ] || "$build/tests/support/make_hostile_items" "$work" --only tree-bomb >"$work/made.txt"

measure() {  # label command...: one line of figures
  local label=$1 out=$2
  shift 2
  rm -rf "$out" && mkdir -p "$out"
  local status=0
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/stdout.txt" 2>"$work/stderr.txt" || status=$?
  local seconds cpu peak
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/time.txt")
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$work/time.txt")
  peak=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$work/time.txt")
  local bytes empty
  bytes=$(du -sb --apparent-size "$out" | cut -f1)
  empty=$(find "$out" -type f -empty | wc -l)
  # What the Save counted, as the bench reports it.
  local counted
  counted=$(grep -ho '[0-9]* saved, [0-9]* incomplete, [0-9]* failed' "$work/stdout.txt" "$work/stderr.txt" | head -1 || true)
  printf '%-48s exit %3s  %7.2f s  cpu %7.2f s  %6s MiB  written %12s bytes  empty files %s  %s\n' \
    "$label" "$status" "$seconds" "$cpu" "$peak" "$bytes" "$empty" "$counted"
}

while read -r name nid; do
  case $name in *-unicode.pst) ;; *) continue ;; esac
  for size in own 256M 4G; do
    file=$work/${name%.pst}-$size.pst
    cp --sparse=always "$work/$name" "$file"
    [ "$size" = own ] || truncate -s "$size" "$file"
    label="${name%-unicode.pst} $size"
    measure "$label: item" "$work/o" "$probe" item "$file" "$nid"
    measure "$label: eml" "$work/o" "$probe" eml "$file" "$nid" "$work/o/m.eml"
    case $name in
      *body*) ;;
      *) measure "$label: attach 1" "$work/o" "$probe" attach "$file" "$nid" 1 "$work/o/a" ;;
    esac
    measure "$label: Save" "$work/o" "$bench" "$file" --save-only --rounds 1 --keep --out "$work/o"
    rm -f "$file"
  done
done <"$work/made.txt"

# The cost families in each format: 4 KB pages, 512-byte pages (Unicode) and ANSI.
for format in ${ITEM_COST_FORMATS:-4k unicode ansi}; do
  "$build/tests/support/make_hostile_items" "$work" --cost --format "$format" --only "${ITEM_COST_ONLY:-cost-}" \
    >"$work/cost.txt"
  while read -r name nid; do
    for size in own 256M 4G; do
      file=$work/${name%.pst}-$size.pst
      cp --sparse=always "$work/$name" "$file"
      [ "$size" = own ] || truncate -s "$size" "$file"
      label="${name%.pst} $size"
      case $name in
        cost-list-*)
          measure "$label: tree" "$work/o" "$probe" tree "$file"
          for mode in standard advanced deep; do
            measure "$label: list $mode" "$work/o" "$probe" list "$file" --mode "$mode"
          done
          ;;
        *)
          measure "$label: item" "$work/o" "$probe" item "$file" "$nid"
          measure "$label: eml" "$work/o" "$probe" eml "$file" "$nid" "$work/o/m.eml"
          case $name in
            cost-attachment-*) measure "$label: attach 1" "$work/o" "$probe" attach "$file" "$nid" 1 "$work/o/a" ;;
          esac
          ;;
      esac
      measure "$label: Save" "$work/o" "$bench" "$file" --save-only --rounds 1 --keep --out "$work/o"
      rm -f "$file"
    done
    rm -f "$work/$name"
  done <"$work/cost.txt"
done
echo "files in $work"
