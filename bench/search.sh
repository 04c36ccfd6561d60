#!/usr/bin/env bash
# Searching inside files of the mounted drive beside recoll, grep and ripgrep, in one run over
# one corpus (10,000 text files and 300 PDFs written into a new drive): indexing in files and
# MB per second (our pass against recollindex), then a one-word query (our index against
# recollq, grep -rli and rg -li). Then recall beside recoll on words that are hard to find: in
# justified PDFs, words a line end broke after a hyphen (whole, and the halves of compounds),
# Chinese words inside sentences (text files wrapped at a fixed width, Word documents, PDFs in a
# font the file does not hold), every part of office documents (headers, footers, comments, text
# boxes; and a paragraph deleted with change tracking, which must not be found), HTML's named
# characters inside words, Windows-1252 and UTF-16 text, a Turkish word typed without its
# dotless i, and scanned PDF pages. Never run as a test.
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
for tool in recollindex recollq rg grep pdftotext pdftoppm img2pdf fusermount3 python3; do
  command -v "$tool" >/dev/null || { echo "search.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

text_files=${SEARCH_BENCH_TEXTS:-10000}
pdf_files=${SEARCH_BENCH_PDFS:-300}
recall_files=${SEARCH_BENCH_RECALL:-60}  # of each recall kind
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
echo "search.sh: writing $recall_files files of each recall kind" >&2
python3 - "$mnt/Corpus/recall" "$recall_files" "$work/recall.tsv" <<'PY'
import os, random, sys, zipfile
root, count, manifest = sys.argv[1], int(sys.argv[2]), sys.argv[3]
random.seed(11)
letters = "abcdefghijklmnopqrstuvwxyz"
vocabulary = ["".join(random.choice(letters) for _ in range(random.randint(3, 9)))
              for _ in range(5000)]
def rare(length):
    return "q" + "".join(random.choice(letters) for _ in range(length - 1))
queries = []
def pdf_file(objects):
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
def stream(data):
    return b"<< /Length " + str(len(data)).encode() + b" >>\nstream\n" + data + b"\nendstream"
page = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>"]
def justified_pdf(columns):
    # Two columns side by side, drawn line by line across them; spaces widened on every line.
    body = ["BT /F1 10 Tf"]
    for line in range(max(len(c) for c in columns)):
        for c, column in enumerate(columns):
            if line < len(column):
                body.append("1 0 0 1 %d %d Tm 1.6 Tw (%s) Tj" % (40 + 280 * c, 800 - 12 * line,
                                                                column[line]))
    body.append("ET")
    return pdf_file(page + [stream("\n".join(body).encode()),
                            b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"])
def unicode_pdf(lines):
    # A font the file does not hold, known by its map from codes to characters only.
    chars = sorted(set("".join(lines)))
    code = {c: i + 1 for i, c in enumerate(chars)}
    body = ["BT /F1 12 Tf 14 TL 40 800 Td"]
    body += ["<" + "".join("%04X" % code[c] for c in line) + "> Tj T*" for line in lines]
    body.append("ET")
    cmap = ["/CIDInit /ProcSet findresource begin 12 dict begin begincmap",
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def",
            "/CMapName /Adobe-Identity-UCS def /CMapType 2 def",
            "1 begincodespacerange <0000> <FFFF> endcodespacerange",
            "%d beginbfchar" % len(chars)]
    cmap += ["<%04X> <%s>" % (code[c], c.encode("utf-16-be").hex().upper()) for c in chars]
    cmap += ["endbfchar endcmap CMapName currentdict /CMap defineresource pop end end"]
    return pdf_file(page + [
        stream("\n".join(body).encode()),
        b"<< /Type /Font /Subtype /Type0 /BaseFont /AbsentSans /Encoding /Identity-H "
        b"/DescendantFonts [6 0 R] /ToUnicode 7 0 R >>",
        b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /AbsentSans /CIDSystemInfo << "
        b"/Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 8 0 R "
        b"/DW 1000 >>",
        stream("\n".join(cmap).encode()),
        b"<< /Type /FontDescriptor /FontName /AbsentSans /Flags 4 /FontBBox [0 -200 1000 800] "
        b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>"])
def docx(paragraphs):
    from io import BytesIO
    body = "".join('<w:p><w:r><w:t xml:space="preserve">%s</w:t></w:r></w:p>' % p
                   for p in paragraphs)
    data = BytesIO()
    with zipfile.ZipFile(data, "w") as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/'
                   '2006/content-types"><Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/word/document.xml" ContentType="application/vnd.'
                   'openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("word/document.xml",
                   '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.'
                   'openxmlformats.org/wordprocessingml/2006/main"><w:body>' + body +
                   "</w:body></w:document>")
    return data.getvalue()
def write(relative, data):
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)
    return "recall/" + relative

# Justified PDFs of two columns: in each, a word broken after a hyphen at a line end, and a
# compound of two words broken at its own hyphen.
for n in range(count):
    columns = [[" ".join(random.choices(vocabulary, k=4)) for _ in range(30)] for _ in range(2)]
    word, first, second = rare(11), rare(7), rare(8)
    cut = random.randint(3, len(word) - 3)
    for c, (head, tail) in enumerate([(word[:cut] + "-", word[cut:]), (first + "-", second)]):
        k = random.randint(2, 26)
        columns[c][k] += " " + head
        columns[c][k + 1] = tail + " " + columns[c][k + 1]
    path = write("hyphens/paper-%03d.pdf" % n, justified_pdf(columns))
    queries.append(("broken word, whole", word, path))
    queries.append(("compound, a half", random.choice([first, second]), path))

# Chinese: sentences of common letters, each file holding words of letters found nowhere else.
common = [chr(c) for c in random.sample(range(0x4E00, 0x8FFF), 2500)]
rare_letters = [chr(c) for c in range(0x9000, 0x9F00)]
random.shuffle(rare_letters)
single_letters = [chr(c) for c in range(0x9F00, 0x9FA6)]
random.shuffle(single_letters)
def chinese(words):
    text = []
    for w in words:
        text.append("".join(random.choices(common, k=random.randint(8, 30))) + w)
    text.append("".join(random.choices(common, k=20)) + "。")
    return "，".join(text)
for kind in ("txt", "docx", "pdf"):
    for n in range(count):
        two = rare_letters.pop() + rare_letters.pop()
        three = rare_letters.pop() + rare_letters.pop() + rare_letters.pop()
        one = single_letters.pop() if single_letters else None
        words = [two, three] + ([one] if one else [])
        random.shuffle(words)
        text = chinese(words)
        # Wrapped as a fixed width puts it: lines break inside words.
        lines = [text[i:i + 28] for i in range(0, len(text), 28)]
        relative = "chinese/%s/note-%03d.%s" % (kind, n, kind)
        if kind == "txt":
            path = write(relative, "\n".join(lines) + "\n")
        elif kind == "docx":
            path = write(relative, docx([text]))
        else:
            path = write(relative, unicode_pdf(lines))
        queries.append(("Chinese in %s, 2 letters" % kind, two, path))
        queries.append(("Chinese in %s, 3 letters" % kind, three, path))
        if one:
            queries.append(("Chinese in %s, 1 letter" % kind, one, path))

# Every part of office documents: headers, footers, comments and text boxes; the paragraph a
# reviewer deleted with change tracking must not be found (a false hit, the lower the better).
ODT_NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
          'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
          'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
          'xmlns:dc="http://purl.org/dc/elements/1.1/"')
W_NS = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
        'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" '
        'xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" '
        'xmlns:v="urn:schemas-microsoft-com:vml"')
def zipped(entries):
    from io import BytesIO
    data = BytesIO()
    with zipfile.ZipFile(data, "w") as z:
        for name, text in entries:
            z.writestr(name, text)
    return data.getvalue()
def sentence(k=12):
    return " ".join(random.choices(vocabulary, k=k))
def odt(header, footer, comment, box, deleted):
    content = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content %s '
               'office:version="1.3"><office:body><office:text><text:tracked-changes>'
               '<text:changed-region text:id="ct1"><text:deletion><office:change-info>'
               '<dc:creator>Maria Delgado</dc:creator><dc:date>2026-01-01T00:00:00</dc:date>'
               '</office:change-info><text:p>%s %s</text:p></text:deletion></text:changed-region>'
               '</text:tracked-changes><text:p><text:change text:change-id="ct1"/>%s'
               '<office:annotation><dc:creator>Tomas Ferreira</dc:creator><dc:date>'
               '2026-01-02T10:00:00</dc:date><text:p>%s %s</text:p></office:annotation>%s'
               '</text:p><text:p>%s<draw:frame draw:name="Frame1" text:anchor-type="as-char">'
               '<draw:text-box><text:p>%s %s</text:p></draw:text-box></draw:frame>%s</text:p>'
               '</office:text></office:body></office:document-content>'
               % (ODT_NS, sentence(), deleted, sentence(), sentence(4), comment, sentence(),
                  sentence(), sentence(3), box, sentence()))
    styles = ('<?xml version="1.0" encoding="UTF-8"?><office:document-styles %s '
              'office:version="1.3"><office:master-styles><style:master-page '
              'style:name="Standard"><style:header><text:p>%s %s</text:p></style:header>'
              '<style:footer><text:p>%s %s</text:p></style:footer></style:master-page>'
              '</office:master-styles></office:document-styles>'
              % (ODT_NS, sentence(3), header, footer, sentence(3)))
    manifest = ('<?xml version="1.0" encoding="UTF-8"?><manifest:manifest xmlns:manifest="urn:'
                'oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.3">'
                '<manifest:file-entry manifest:full-path="/" manifest:media-type="application/'
                'vnd.oasis.opendocument.text"/><manifest:file-entry manifest:full-path="content.'
                'xml" manifest:media-type="text/xml"/><manifest:file-entry manifest:full-path="'
                'styles.xml" manifest:media-type="text/xml"/><manifest:file-entry manifest:'
                'full-path="meta.xml" manifest:media-type="text/xml"/></manifest:manifest>')
    meta = ('<?xml version="1.0" encoding="UTF-8"?><office:document-meta xmlns:office="urn:'
            'oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:meta="urn:oasis:names:tc:'
            'opendocument:xmlns:meta:1.0" office:version="1.3"><office:meta><meta:generator>'
            'search.sh</meta:generator></office:meta></office:document-meta>')
    # Every part a word processor writes: recoll reads nothing of a file without meta.xml.
    return zipped([("mimetype", "application/vnd.oasis.opendocument.text"),
                   ("META-INF/manifest.xml", manifest), ("meta.xml", meta),
                   ("content.xml", content), ("styles.xml", styles)])
def docx_parts(header, footer, comment, box, deleted):
    def run(text):
        return '<w:r><w:t xml:space="preserve">%s</w:t></w:r>' % text
    txbx = '<w:txbxContent><w:p>%s</w:p></w:txbxContent>' % run(sentence(3) + " " + box)
    body = ('<w:p>%s<w:del w:id="1" w:author="Maria Delgado" w:date="2026-01-01T00:00:00Z">'
            '<w:r><w:delText>%s</w:delText></w:r></w:del><w:commentRangeStart w:id="0"/>%s'
            '<w:commentRangeEnd w:id="0"/><w:r><w:commentReference w:id="0"/></w:r></w:p>'
            '<w:p>%s<w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wps:wsp>'
            '<wps:txbx>%s</wps:txbx></wps:wsp></w:drawing></mc:Choice><mc:Fallback><w:pict>'
            '<v:shape><v:textbox>%s</v:textbox></v:shape></w:pict></mc:Fallback>'
            '</mc:AlternateContent></w:r></w:p><w:sectPr><w:headerReference w:type="default" '
            'r:id="rIdH"/><w:footerReference w:type="default" r:id="rIdF"/></w:sectPr>'
            % (run(sentence()), deleted, run(" " + sentence()), run(sentence()), txbx, txbx))
    types = ('<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
             'content-types"><Default Extension="xml" ContentType="application/xml"/><Default '
             'Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships'
             '+xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.'
             'openxmlformats-officedocument.wordprocessingml.document.main+xml"/><Override '
             'PartName="/word/header1.xml" ContentType="application/vnd.openxmlformats-'
             'officedocument.wordprocessingml.header+xml"/><Override PartName="/word/footer1.xml"'
             ' ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.'
             'footer+xml"/><Override PartName="/word/comments.xml" ContentType="application/vnd.'
             'openxmlformats-officedocument.wordprocessingml.comments+xml"/></Types>')
    rels = ('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/'
            'package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.'
            'openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/'
            'document.xml"/></Relationships>')
    wrels = ('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/'
             'package/2006/relationships"><Relationship Id="rIdH" Type="http://schemas.'
             'openxmlformats.org/officeDocument/2006/relationships/header" Target="header1.xml"/>'
             '<Relationship Id="rIdF" Type="http://schemas.openxmlformats.org/officeDocument/'
             '2006/relationships/footer" Target="footer1.xml"/><Relationship Id="rIdC" Type="'
             'http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments" '
             'Target="comments.xml"/></Relationships>')
    r_ns = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
    return zipped([
        ("[Content_Types].xml", types), ("_rels/.rels", rels),
        ("word/_rels/document.xml.rels", wrels),
        ("word/document.xml", '<?xml version="1.0" encoding="UTF-8"?><w:document %s %s>'
                              '<w:body>%s</w:body></w:document>' % (W_NS, r_ns, body)),
        ("word/header1.xml", '<?xml version="1.0"?><w:hdr %s><w:p>%s</w:p></w:hdr>'
                             % (W_NS, run(sentence(3) + " " + header))),
        ("word/footer1.xml", '<?xml version="1.0"?><w:ftr %s><w:p>%s</w:p></w:ftr>'
                             % (W_NS, run(footer + " " + sentence(3)))),
        ("word/comments.xml", '<?xml version="1.0"?><w:comments %s><w:comment w:id="0" '
                              'w:author="Ann Kowalczyk" w:date="2026-01-03T00:00:00Z"><w:p>%s'
                              '</w:p></w:comment></w:comments>'
                              % (W_NS, run(sentence(4) + " " + comment)))])
for kind in ("odt", "docx"):
    for n in range(count):
        header, footer, comment, box, deleted = (rare(9) for _ in range(5))
        made = odt if kind == "odt" else docx_parts
        path = write("parts/%s/report-%03d.%s" % (kind, n, kind),
                     made(header, footer, comment, box, deleted))
        queries.append(("%s header or footer" % kind, random.choice([header, footer]), path))
        queries.append(("%s comment" % kind, comment, path))
        queries.append(("%s text box" % kind, box, path))
        queries.append(("%s tracked deletion (false hits)" % kind, deleted, path))

# HTML with named characters inside words: a soft hyphen where the word may break, an accent.
for n in range(count):
    word, accented = rare(12), rare(5) + "\u00e9" + rare(4)[1:]
    cut = random.randint(4, len(word) - 4)
    html = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Notes</title></head><body>"
            "<h1>%s</h1><p>%s %s&shy;%s %s %s %s</p></body></html>"
            % (sentence(3), sentence(), word[:cut], word[cut:], sentence(),
               accented.replace("\u00e9", "&eacute;"), sentence()))
    path = write("html/page-%03d.html" % n, html)
    queries.append(("HTML, &shy; inside a word", word, path))
    queries.append(("HTML, &eacute; inside a word", accented, path))

# Text as Windows programs write it: Windows-1252 (Latin-1) and UTF-16 with its mark.
for n in range(count):
    word = rare(5) + random.choice("\u00e4\u00f6\u00fc\u00e9\u00e8") + rare(5)[1:]
    text = "%s %s %s" % (sentence(40), word, sentence(40))
    path = write("encodings/latin-%03d.txt" % n, text.encode("cp1252"))
    queries.append(("Windows-1252 text", word, path))
    word = rare(10)
    text = "%s %s %s" % (sentence(40), word, sentence(40))
    encoded = ("\ufeff" + text).encode("utf-16-le" if n % 2 == 0 else "utf-16-be")
    path = write("encodings/unicode-%03d.txt" % n, encoded)
    queries.append(("UTF-16 text with its mark", word, path))
    # Turkish: a word with the dotless i, asked for as typed without Turkish letters.
    word = rare(4) + "\u0131" + rare(4)[1:] + "\u0131" + rare(3)[1:]
    path = write("encodings/turkish-%03d.txt" % n, "%s %s %s" % (sentence(20), word, sentence(20)))
    queries.append(("Turkish dotless i, typed as i", word.replace("\u0131", "i"), path))

# Scanned pages: a PDF that is a picture of its page, no text layer. Letters that a printed
# page keeps apart (no l, i or o beside 1 and 0).
import subprocess, tempfile
clear = "abcdefghjkmnpqrstuvwxyz"
def clear_word(length):
    return "".join(random.choice(clear) for _ in range(length))
scratch = tempfile.mkdtemp(dir=os.path.dirname(manifest))
for n in range(count):
    word = clear_word(9)
    lines = [" ".join(clear_word(random.randint(3, 8)) for _ in range(5)) for _ in range(6)]
    lines[random.randrange(6)] += " " + word
    body = ["BT /F1 20 Tf 30 TL 50 780 Td"] + ["(%s) Tj T*" % line for line in lines] + ["ET"]
    source = os.path.join(scratch, "page.pdf")
    with open(source, "wb") as f:
        f.write(pdf_file(page + [stream("\n".join(body).encode()),
                                 b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]))
    picture = os.path.join(scratch, "page")
    subprocess.run(["pdftoppm", "-r", "200", "-gray", "-png", "-singlefile", source, picture],
                   check=True)
    relative = "scans/scan-%03d.pdf" % n
    target = os.path.join(root, relative)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    subprocess.run(["img2pdf", picture + ".png", "-o", target], check=True)
    queries.append(("scanned PDF page", word, "recall/" + relative))

with open(manifest, "w") as f:
    for group, query, path in queries:
        f.write("%s\t%s\t%s\n" % (group, query, path))
PY
cut -f2 "$work/recall.tsv" >"$work/recall-queries.txt"

sync
corpus_mb=$(du -sm --apparent-size "$mnt/Corpus" | cut -f1)
files=$(find "$mnt/Corpus" -type f | wc -l)

echo "search.sh: our index" >&2
ours=$("$index" "$state_dir" "$mnt" "$word" 50 "$work/recall-queries.txt")
ours_index=$(sed -n 's/^index_seconds=//p' <<<"$ours")
ours_bytes=$(sed -n 's/^index_bytes=//p' <<<"$ours")
grep $'^found\t' <<<"$ours" | cut -f2,3 >"$work/ours-found.tsv" || true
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
recoll_bytes=$(du -sb "$conf/xapiandb" | cut -f1)
: >"$work/recoll-found.tsv"
while IFS= read -r query; do
  recollq -c "$conf" -b "$query" 2>/dev/null | sed -n "s|^file://$mnt/Corpus/||p" |
    while IFS= read -r path; do printf '%s\t%s\n' "$query" "$path"; done >>"$work/recoll-found.tsv"
done <"$work/recall-queries.txt"

echo "search.sh: grep and rg" >&2
grep_query=$(median_ms 3 grep -rli "$word" "$mnt/Corpus")
rg_query=$(median_ms 5 rg -li "$word" "$mnt/Corpus")
grep_hits=$(grep -rli "$word" "$mnt/Corpus" | wc -l)

rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", (s > 0 ? n / s : 0) }'; }
mbrate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.1f", (s > 0 ? n / s : 0) }'; }

echo
echo "Corpus: $text_files text files, $pdf_files PDFs and $((files - text_files - pdf_files)) files for recall, $corpus_mb MB, in the mounted drive; the word is in $grep_hits files."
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
echo
echo "Index: ours $(mbrate "$ours_bytes" 1048576) MB, recoll's $(mbrate "$recoll_bytes" 1048576) MB."
echo
echo "| Recall (the file holding the words among the hits) | queries | ours | recoll |"
echo "|---|---:|---:|---:|"
python3 - "$work/recall.tsv" "$work/ours-found.tsv" "$work/recoll-found.tsv" <<'PY'
import sys
groups = {}
with open(sys.argv[1]) as f:
    for line in f:
        group, query, path = line.rstrip("\n").split("\t")
        groups.setdefault(group, []).append((query, path))
def found(name):
    pairs = set()
    with open(name) as f:
        for line in f:
            query, path = line.rstrip("\n").split("\t", 1)
            path = path.lstrip("/")
            pairs.add((query, path[len("Corpus/"):] if path.startswith("Corpus/") else path))
    return pairs
ours, recoll = found(sys.argv[2]), found(sys.argv[3])
every = []
# A group of false hits counts the files that hold the word only where it must not be found:
# the lower, the better; it is not part of "all".
for group, asked in groups.items():
    if "false hits" not in group:
        every += asked
    print("| %s | %d | %.0f%% | %.0f%% |" % (group, len(asked),
          100.0 * sum(a in ours for a in asked) / len(asked),
          100.0 * sum(a in recoll for a in asked) / len(asked)))
print("| all (false hits left out) | %d | %.0f%% | %.0f%% |" % (len(every),
      100.0 * sum(a in ours for a in every) / len(every),
      100.0 * sum(a in recoll for a in every) / len(every)))
PY
