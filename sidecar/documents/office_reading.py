"""Reading operations of the office engine: what a workbook, presentation or text holds, pages of
cells with their values and formulas, and column statistics."""

import datetime

from office_documents import BOOLEAN_FORMULAS, area, column_letters, overlaps, quote, range_text, sheet_named, used_area
from office_formulas import Formulas, error_text

DATE_TYPE = 2  # com.sun.star.util.NumberFormat.DATE
DISTINCT_LIMIT = 10000
ANALYSIS_CHUNK = 20000
NOTES_SHAPE = "com.sun.star.presentation.NotesShape"
TABLE_SHAPE = "com.sun.star.drawing.TableShape"


def plain_number(v):
    return int(v) if isinstance(v, float) and v.is_integer() and abs(v) < 2 ** 53 else v


def label(value):
    return str(plain_number(value))


def iso_date(serial):
    # To the nearest second: a .xlsx keeps the serial in decimal, a hair short of the second.
    moment = datetime.datetime(1899, 12, 30) + datetime.timedelta(seconds=round(serial * 86400))
    if moment.hour == moment.minute == moment.second == 0:
        return moment.date().isoformat()
    return moment.isoformat()


def date_columns(doc, page, rows):
    """Columns whose first number is formatted as a date, found from the block's distinct formats
    in one call rather than a call per column."""
    firsts = {}
    for c in range(len(rows[0]) if rows else 0):
        for r, row in enumerate(rows):
            if isinstance(row[c], float):
                firsts[c] = r
                break
    if not firsts:
        return set()
    origin = page.getRangeAddress()
    formats = doc.NumberFormats
    dated = set()
    groups = page.getUniqueCellFormatRanges()
    for i in range(groups.Count):
        group = groups.getByIndex(i)
        if not formats.getByKey(group.NumberFormat).Type & DATE_TYPE:
            continue
        for a in group.getRangeAddresses():
            for c in range(a.StartColumn - origin.StartColumn, a.EndColumn - origin.StartColumn + 1):
                if c in firsts and a.StartRow <= origin.StartRow + firsts[c] <= a.EndRow:
                    dated.add(c)
    return dated


def block_values(block):
    """The values of a block of cells as rows; a formula in error, which the engine hands over as
    no value at all, as Excel's text of its error."""
    rows = [list(r) for r in block.getDataArray()]
    for r, row in enumerate(rows):
        for c, v in enumerate(row):
            if v is None:
                code = block.getCellByPosition(c, r).getError()
                row[c] = error_text(code) if code else ""
    return rows


def is_formula(page, r, c, value, text):
    """Whether a cell holds a formula, told from its text in the formula bar; a text beginning
    with "=" shows the same, and is told apart by its kind only when its value says nothing."""
    if not text.startswith("=") or text in BOOLEAN_FORMULAS:
        return False
    if value != text:
        return True
    return page.getCellByPosition(c, r).Type.value == "FORMULA"


def doubtful_pivots(sheet, a):
    """Pivot tables over the range `a` that give one field under several functions: opening them
    from a file, the engine shows the first function's totals in place of some others. Their
    repeated data fields are marked with "*" or come back under one name."""
    tables = sheet.getDataPilotTables()
    found = []
    for i in range(tables.Count):
        table = tables.getByIndex(i)
        out = table.getOutputRange()
        if not overlaps(out, a):
            continue
        fields = table.getDataFields()
        names = [fields.getByIndex(k).Name for k in range(fields.Count)]
        if len(set(names)) < len(names) or any(n.endswith("*") for n in names):
            found.append(table.Name)
    return found


def clipped(sheet, text):
    """The range named by `text` within the sheet's used area (at least its first cell), or the
    used area itself when there is none."""
    a = area(sheet, text).getRangeAddress()
    if text:
        used = used_area(sheet).getRangeAddress()
        a.EndColumn = max(a.StartColumn, min(a.EndColumn, used.EndColumn))
        a.EndRow = max(a.StartRow, min(a.EndRow, used.EndRow))
    return a


def workbook_info(docs, request):
    doc = docs.reader(request)
    sheets = []
    for i in range(doc.Sheets.Count):
        sh = doc.Sheets.getByIndex(i)
        used = used_area(sh).getRangeAddress()
        pivots = sh.getDataPilotTables()
        sheets.append({
            "name": sh.Name,
            "usedRange": range_text(used),
            "rows": used.EndRow + 1,
            "columns": used.EndColumn + 1,
            "visible": bool(sh.IsVisible),
            "charts": sh.getCharts().Count,
            "pivotTables": [
                {"name": pivots.getByIndex(k).Name, "range": range_text(pivots.getByIndex(k).getOutputRange())}
                for k in range(pivots.Count)
            ],
        })
    libs = doc.BasicLibraries
    modules = []
    for lib in libs.ElementNames:
        libs.loadLibrary(lib)
        modules += ["%s.%s" % (lib, m) for m in libs.getByName(lib).ElementNames]
    return {"sheets": sheets, "namedRanges": list(doc.NamedRanges.ElementNames), "macroModules": modules}


def shape_text(shape):
    """A shape's text; a table's is its rows, one a line, with its cells separated by tabs."""
    if shape.ShapeType == TABLE_SHAPE:
        table = shape.Model
        return "\n".join(
            "\t".join(table.getCellByPosition(c, r).String for c in range(table.ColumnCount)) for r in range(table.RowCount)
        )
    return shape.String if hasattr(shape, "String") else ""


def presentation_info(docs, request):
    doc = docs.reader(request, "slides")
    slides = []
    pages = doc.DrawPages
    for i in range(pages.Count):
        page = pages.getByIndex(i)
        texts = [t for t in (shape_text(page.getByIndex(k)) for k in range(page.Count)) if t.strip()]
        notes_page = page.NotesPage
        notes = "\n".join(
            s.String for s in (notes_page.getByIndex(k) for k in range(notes_page.Count)) if s.ShapeType == NOTES_SHAPE
        )
        slides.append({"index": i + 1, "texts": texts, "notes": notes.strip()})
    return {"slides": slides}


def text_info(docs, request):
    """A part of the text, in UTF-8 bytes from "offset", never ending inside a character."""
    data = docs.reader(request, "text").Text.String.encode("utf-8")
    start = min(request["offset"], len(data))
    end = min(len(data), start + request["length"])
    while end < len(data) and (data[end] & 0xC0) == 0x80:
        end -= 1
    return {"size": len(data), "text": data[start:end].decode("utf-8", "replace")}


def cell_range_page(docs, request):
    doc = docs.reader(request)
    sh = sheet_named(doc, request.get("sheet"))
    a = area(sh, request.get("range")).getRangeAddress()
    first = a.StartRow + request["offset"]
    last = min(a.EndRow, first + request["limit"] - 1)
    result = {
        "sheet": sh.Name,
        "range": range_text(a),
        "totalRows": a.EndRow - a.StartRow + 1,
        "columns": a.EndColumn - a.StartColumn + 1,
        "rows": [],
    }
    if first > a.EndRow:
        return result
    doubtful = doubtful_pivots(sh, a)
    if doubtful:
        result["warning"] = (
            "Le tableau croisé %s donne un même champ sous plusieurs fonctions : le moteur peut en montrer "
            "des totaux faux (ceux de la première fonction) ; recalculez-les depuis les données source."
            % ", ".join(quote(n) for n in doubtful)
        )
    page = sh.getCellRangeByPosition(a.StartColumn, first, a.EndColumn, last)
    rows = block_values(page)
    for c in date_columns(doc, page, rows):
        for row in rows:
            if isinstance(row[c], float):
                row[c] = iso_date(row[c])
    result["rows"] = [[None if v == "" else plain_number(v) for v in row] for row in rows]
    if request.get("formulas"):
        formulas = page.getFormulaArray()
        values = page.getDataArray()
        reader = None
        out = []
        for r, row in enumerate(rows):
            line = []
            for c in range(len(row)):
                if is_formula(page, r, c, values[r][c], formulas[r][c]):
                    reader = reader or Formulas(doc)
                    line.append(reader.read(page.getCellByPosition(c, r)))
                else:
                    line.append(None)
            out.append(line)
        result["formulas"] = out
    return result


def analyze(docs, request):
    doc = docs.reader(request)
    sh = sheet_named(doc, request.get("sheet"))
    a = clipped(sh, request.get("range"))
    width = a.EndColumn - a.StartColumn + 1
    header = request.get("header", True)
    names = [column_letters(a.StartColumn + c) for c in range(width)]
    start = a.StartRow
    if header:
        head = block_values(sh.getCellRangeByPosition(a.StartColumn, start, a.EndColumn, start))[0]
        names = [label(h) if h != "" else names[c] for c, h in enumerate(head)]
        start += 1
    stats = [{"numbers": 0, "texts": 0, "empty": 0, "sum": 0.0, "min": None, "max": None, "distinct": {}} for _ in range(width)]
    # In chunks, so the engine never hands over a whole large sheet at once.
    row = start
    while row <= a.EndRow:
        end = min(a.EndRow, row + ANALYSIS_CHUNK - 1)
        for line in block_values(sh.getCellRangeByPosition(a.StartColumn, row, a.EndColumn, end)):
            for c, v in enumerate(line):
                s = stats[c]
                if v == "":
                    s["empty"] += 1
                    continue
                if isinstance(v, float):
                    s["numbers"] += 1
                    s["sum"] += v
                    s["min"] = v if s["min"] is None else min(s["min"], v)
                    s["max"] = v if s["max"] is None else max(s["max"], v)
                else:
                    s["texts"] += 1
                d = s["distinct"]
                if len(d) < DISTINCT_LIMIT or v in d:
                    d[v] = d.get(v, 0) + 1
        row = end + 1
    columns = []
    for c, s in enumerate(stats):
        d = s["distinct"]
        top = sorted(d.items(), key=lambda kv: (-kv[1], str(kv[0])))[:5]
        columns.append({
            "name": names[c],
            "column": column_letters(a.StartColumn + c),
            "numbers": s["numbers"],
            "texts": s["texts"],
            "empty": s["empty"],
            "distinct": len(d),
            "distinctCapped": len(d) >= DISTINCT_LIMIT,
            "min": plain_number(s["min"]),
            "max": plain_number(s["max"]),
            "sum": plain_number(s["sum"]) if s["numbers"] else None,
            "mean": s["sum"] / s["numbers"] if s["numbers"] else None,
            "top": [{"value": plain_number(k[:200] if isinstance(k, str) else k), "count": n} for k, n in top],
        })
    return {"sheet": sh.Name, "range": range_text(a), "header": bool(header), "rows": a.EndRow - start + 1, "columns": columns}
