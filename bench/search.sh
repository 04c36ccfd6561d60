#!/usr/bin/env bash
# Searching inside files of the mounted drive beside recoll, grep and ripgrep, in one run over
# one corpus (10,000 text files and 300 PDFs written into a new drive): indexing in files and
# MB per second (our pass against recollindex), then a one-word query (our index against
# recollq, grep -rli and rg -li). Never run as a test.
#
#   bench/search.sh [build dir]      (default: build-release, with mountelle,
#                                     bench_volume_setup and bench_search_index built)
#
# Everything lives in one temporary folder, removed at the end with the mount. Prints a
# Markdown table.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
mountelle=$build/FileSystemExtension/mountelle
setup=$build/bench/bench_volume_setup
index=$build/bench/bench_search_index
for tool in "$mountelle" "$setup" "$index"; do
  [ -x "$tool" ] || { echo "search.sh: $tool is missing; build it first" >&2; exit 1; }
done
for tool in recollindex recollq rg grep pdftotext fusermount3 python3; do
  command -v "$tool" >/dev/null || { echo "search.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

text_files=${SEARCH_BENCH_TEXTS:-10000}
pdf_files=${SEARCH_BENCH_PDFS:-300}
word=zanzibarite

work=$(mktemp -d "${TMPDIR:-/var/tmp}/brevanto-search-bench-XXXXXX")
home=$work/home
mnt=$work/drive
state_dir=

is_mounted() { grep -qF " $1 " /proc/self/mountinfo; }
cleanup() {
  local status=$?
  set +e
  if is_mounted "$mnt"; then
    fusermount3 -u "$mnt" 2>/dev/null || fusermount3 -u -z "$mnt" 2>/dev/null
  fi
  if [ -n "$state_dir" ] && [ -d "$state_dir" ]; then
    for _ in $(seq 600); do flock -n "$state_dir" true && break; sleep 0.1; done
  fi
  rm -rf --one-file-system "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# The median of several timed runs of a command, in milliseconds.
median_ms() {
  local runs=$1; shift
  local times=() i start
  for i in $(seq "$runs"); do
    start=$(now)
    "$@" >/dev/null 2>&1 || true
    times+=("$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", (b - a) * 1000 }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

mkdir -p "$home" "$mnt"
state_dir=$(HOME=$home "$setup" "$home")
HOME=$home XDG_DATA_HOME=$home/data BREVANTO_SECRET_STORE=file "$mountelle" "$state_dir" "$mnt"
for _ in $(seq 300); do is_mounted "$mnt" && break; sleep 0.1; done
is_mounted "$mnt" || { echo "search.sh: the drive did not mount" >&2; exit 1; }

echo "search.sh: writing $text_files text files and $pdf_files PDFs into the drive" >&2
python3 - "$mnt/Corpus" "$text_files" "$pdf_files" "$word" <<'PY'
import os, random, sys
root, texts, pdfs, word = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
random.seed(7)
letters = "abcdefghijklmnopqrstuvwxyz"
vocabulary = ["".join(random.choice(letters) for _ in range(random.randint(3, 10)))
              for _ in range(20000)]
def paragraph(count, rare):
    words = random.choices(vocabulary, k=count)
    if rare:
        words[random.randrange(count)] = word
    return " ".join(words)
def pdf(lines):
    body = ["BT /F1 10 Tf 12 TL 40 800 Td"]
    for line in lines:
        body.append("(" + line + ") Tj T*")
    body.append("ET")
    stream = "\n".join(body).encode()
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
               b"/Resources << /Font << /F1 5 0 R >> >> >>",
               b"<< /Length " + str(len(stream)).encode() + b" >>\nstream\n" + stream +
               b"\nendstream",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, content in enumerate(objects, 1):
        offsets.append(len(out))
        out += str(number).encode() + b" 0 obj\n" + content + b"\nendobj\n"
    start = len(out)
    out += b"xref\n0 " + str(len(objects) + 1).encode() + b"\n0000000000 65535 f \n"
    for offset in offsets:
        out += ("%010d 00000 n \n" % offset).encode()
    out += (b"trailer\n<< /Size " + str(len(objects) + 1).encode() + b" /Root 1 0 R >>\n" +
            b"startxref\n" + str(start).encode() + b"\n%%EOF\n")
    return bytes(out)
for n in range(texts):
    folder = os.path.join(root, "texts", "%03d" % (n // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "note-%05d.txt" % n), "w") as f:
        f.write(paragraph(random.randint(300, 1200), n % 500 == 0))
for n in range(pdfs):
    folder = os.path.join(root, "pdfs")
    os.makedirs(folder, exist_ok=True)
    lines = [paragraph(12, n % 50 == 0 and k == 3) for k in range(60)]
    with open(os.path.join(folder, "paper-%03d.pdf" % n), "wb") as f:
        f.write(pdf(lines))
PY
sync
corpus_mb=$(du -sm --apparent-size "$mnt/Corpus" | cut -f1)
files=$((text_files + pdf_files))

echo "search.sh: our index" >&2
ours=$("$index" "$state_dir" "$mnt" "$word" 50)
ours_index=$(sed -n 's/^index_seconds=//p' <<<"$ours")
ours_read=$(sed -n 's/^files_read=//p' <<<"$ours")
ours_query=$(sed -n 's/^query_ms=//p' <<<"$ours")
ours_hits=$(sed -n 's/^query_hits=//p' <<<"$ours")

echo "search.sh: recollindex" >&2
conf=$work/recoll
mkdir -p "$conf"
printf 'topdirs = %s\nloglevel = 1\nindexallfilenames = 1\n' "$mnt/Corpus" >"$conf/recoll.conf"
start=$(now)
recollindex -c "$conf" >/dev/null 2>&1
recoll_index=$(elapsed "$start" "$(now)")
recoll_query=$(median_ms 9 recollq -c "$conf" -b "$word")
recoll_hits=$(recollq -c "$conf" -b "$word" 2>/dev/null | grep -c '^file://' || true)

echo "search.sh: grep and rg" >&2
grep_query=$(median_ms 3 grep -rli "$word" "$mnt/Corpus")
rg_query=$(median_ms 5 rg -li "$word" "$mnt/Corpus")
grep_hits=$(grep -rli "$word" "$mnt/Corpus" | wc -l)

rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", (s > 0 ? n / s : 0) }'; }
mbrate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.1f", (s > 0 ? n / s : 0) }'; }

echo
echo "Corpus: $text_files text files and $pdf_files PDFs, $corpus_mb MB, in the mounted drive; the word is in $grep_hits files."
echo
echo "| Indexing | seconds | files/s | MB/s | files read |"
echo "|---|---:|---:|---:|---:|"
echo "| ours | $ours_index | $(rate "$files" "$ours_index") | $(mbrate "$corpus_mb" "$ours_index") | $ours_read |"
echo "| recollindex | $recoll_index | $(rate "$files" "$recoll_index") | $(mbrate "$corpus_mb" "$recoll_index") | |"
echo
echo "| One-word query | ms (median) | ours is |"
echo "|---|---:|---:|"
echo "| ours (snippets, $ours_hits hits, at most 12) | $ours_query | |"
echo "| recollq ($recoll_hits hits) | $recoll_query | $(awk -v a="$recoll_query" -v b="$ours_query" 'BEGIN { printf "%.0f× faster", a / b }') |"
echo "| grep -rli | $grep_query | $(awk -v a="$grep_query" -v b="$ours_query" 'BEGIN { printf "%.0f× faster", a / b }') |"
echo "| rg -li | $rg_query | $(awk -v a="$rg_query" -v b="$ours_query" 'BEGIN { printf "%.0f× faster", a / b }') |"
