# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The mcu-diag authors
# awk -v version=X.Y.Z -v date=YYYY-MM-DD -v schema=PATH -v out=FILE -f man.awk hints.md mcu-diag.1.in
#
# Writes the man page: mcu-diag.1.in with @VERSION@, @DATE@ and @SCHEMA@ replaced and the line
# @DIAGNOSTICS@ replaced by every `hint: ` and `warning: ` row of the
# tables of doc/hints.md, so that a line the program prints is described there alone.
# Each table goes under the title of the bold lead-in before it (or of its
# section when there is none); its columns "what it means", "id" and "what
# to check" become the entry's text, the id (the stable name scripts see in
# the report) right after the meaning. A row that cannot be read stops the
# build.

function fail(msg) {
    printf "man.awk: %s:%d: %s\n", FILENAME, FNR, msg > "/dev/stderr"
    failed = 1
    exit 1
}

function trim(s) {
    sub(/^[ \t]+/, "", s)
    sub(/[ \t]+$/, "", s)
    return s
}

# Markdown inline text to roff: backslashes first, then code spans in bold
# between quotes (so that they still stand out where a terminal shows no
# bold), bold in bold, and the few non-ASCII characters the tables use as
# glyphs every output device has (an ellipsis is three dots: a terminal in
# the C locale has no ellipsis). A cell that is one code span alone, a line
# as the program prints it, is bold without quotes.
function roff(s,    r, whole) {
    whole = s ~ /^`[^`]*`$/
    gsub(/\\/, "\\e", s)
    gsub(/…/, "...", s)
    gsub(/—/, "\\[em]", s)
    gsub(/–/, "\\[en]", s)
    gsub(/’/, "\\[cq]", s)
    r = ""
    while (match(s, /`[^`]*`/)) {
        if (whole)
            r = r substr(s, 1, RSTART - 1) "\\fB" substr(s, RSTART + 1, RLENGTH - 2) "\\fR"
        else
            r = r substr(s, 1, RSTART - 1) "\\(lq\\fB" substr(s, RSTART + 1, RLENGTH - 2) "\\fR\\(rq"
        s = substr(s, RSTART + RLENGTH)
    }
    s = r s
    r = ""
    while (match(s, /\*\*[^*]*\*\*/)) {
        r = r substr(s, 1, RSTART - 1) "\\fB" substr(s, RSTART + 2, RLENGTH - 4) "\\fR"
        s = substr(s, RSTART + RLENGTH)
    }
    s = r s
    if (s ~ /^[.']/) s = "\\&" s
    if (s ~ /[^\001-\177]/) fail("a character roff() does not know: " s)
    return s
}

# An id cell: its code spans are ids, bold without quotes and never broken
# at their hyphens (\% before each: a reader types them as they are); the
# commas between them stay plain.
function roff_ids(s,    r, before, id) {
    r = ""
    while (match(s, /`[^`]*`/)) {
        before = substr(s, 1, RSTART - 1)
        id = substr(s, RSTART + 1, RLENGTH - 2)
        s = substr(s, RSTART + RLENGTH)
        # roff() runs match() too: RSTART and RLENGTH are used up by now.
        r = r roff(before) "\\fB\\%" roff(id) "\\fR"
    }
    return r roff(s)
}

function cells(line, c,    n, i, raw) {
    n = split(line, raw, "|")
    for (i = 2; i < n; i++) c[i - 1] = trim(raw[i])
    return n - 2
}

FNR == 1 { file++ }

# doc/hints.md
file == 1 && /^## / { section = substr($0, 4); lead = ""; next }
file == 1 && /^\*\*[^*]+\*\*/ {
    match($0, /^\*\*[^*]+\*\*/)
    lead = substr($0, 3, RLENGTH - 4)
}
file == 1 && /^\|/ {
    if (!in_table) {
        in_table = 1
        ncol = cells($0, head)
        col_means = col_check = col_id = 0
        for (i = 1; i <= ncol; i++) {
            if (head[i] == "what it means") col_means = i
            if (head[i] == "id") col_id = i
            if (head[i] == "what to check") col_check = i
        }
        next
    }
    if ($0 ~ /^\|[- |:]+\|$/) next
    n = cells($0, row)
    if (row[1] !~ /^`(hint|warning): /) next
    if (n != ncol) fail("a row with " n " cells in a table of " ncol " columns")
    if (!col_means || !col_check || !col_id)
        fail("a table without \"what it means\", \"id\" and \"what to check\"")
    if (row[col_id] == "") fail("a row without an id")
    title = lead != "" ? lead : section
    if (title != last_title) {
        diag = diag ".SS \"" roff(title) "\"\n"
        last_title = title
    }
    text = roff(row[col_means])
    text = toupper(substr(text, 1, 1)) substr(text, 2) "."
    text = text "\n.br\nId: " roff_ids(row[col_id]) "."
    if (row[col_check] != "") text = text "\n.br\nCheck: " roff(row[col_check]) "."
    diag = diag ".TP\n" roff(row[1]) "\n" text "\n"
    rows++
    next
}
file == 1 { in_table = 0; next }

# mcu-diag.1.in
file == 2 && $0 == "@DIAGNOSTICS@" {
    if (!rows) fail("hints.md has no hint or warning rows")
    printf "%s", diag > out
    next
}
file == 2 {
    # A path's hyphens as minus signs, so that it can be copied as it reads.
    schema_roff = schema
    gsub(/-/, "\\\\-", schema_roff)
    gsub(/@VERSION@/, version)
    gsub(/@DATE@/, date)
    gsub(/@SCHEMA@/, schema_roff)
    print > out
}
