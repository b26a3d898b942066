"""Changing operations of the office engine, each on a private copy written to "output": cell
edits, recalculation, pivot tables and charts, all native to the workbook."""

import uno
from com.sun.star.awt import Rectangle
from com.sun.star.sheet.CellFlags import FORMULA
from com.sun.star.sheet.DataPilotFieldOrientation import COLUMN, DATA, PAGE, ROW

from office_documents import Refusal, address_text, area, cell_range, ensure_sheet, overlaps, quote, range_text, sheet_named
from office_formulas import Formulas, error_text, write_block

CONTENTS = 1 | 2 | 4 | 16  # com.sun.star.sheet.CellFlags VALUE, DATETIME, STRING, FORMULA
FUNCTIONS = {"sum": "SUM", "count": "COUNT", "average": "AVERAGE", "max": "MAX", "min": "MIN", "product": "PRODUCT"}
DIAGRAMS = {
    "colonnes": ("com.sun.star.chart.BarDiagram", {"Vertical": False}),
    "barres": ("com.sun.star.chart.BarDiagram", {"Vertical": True}),
    "lignes": ("com.sun.star.chart.LineDiagram", {}),
    "secteurs": ("com.sun.star.chart.PieDiagram", {}),
    "aires": ("com.sun.star.chart.AreaDiagram", {}),
    "nuage": ("com.sun.star.chart.XYDiagram", {"Lines": False}),
}
# The engine's own field that stands for the data fields of a pivot table.
DATA_FIELD = "Data"
ERRORS_LISTED = 50


def patch(docs, request):
    def work(doc):
        formulas = Formulas(doc)
        cells = 0
        for edit in request["edits"]:
            if "addSheet" in edit:
                if doc.Sheets.hasByName(edit["addSheet"]):
                    raise Refusal("Une feuille porte déjà ce nom : %s" % quote(edit["addSheet"]))
                ensure_sheet(doc, edit["addSheet"])
                continue
            sh = sheet_named(doc, edit.get("sheet"))
            target = cell_range(sh, edit["range"])
            a = target.getRangeAddress()
            if edit.get("clear"):
                target.clearContents(CONTENTS)
                cells += (a.EndRow - a.StartRow + 1) * (a.EndColumn - a.StartColumn + 1)
                continue
            cells += write_values(formulas, sh, a, edit["values"])
        doc.calculateAll()
        return {"cellsWritten": cells, "sheets": list(doc.Sheets.ElementNames)}

    return docs.change(request, work)


def write_values(formulas, sheet, a, values):
    """Writes rows of values from the range's first cell, each run of rows of one length as one
    rectangle, so that cells past a shorter row keep what they hold. Returns the cells written."""
    width = max((len(line) for line in values), default=0)
    last_column = a.StartColumn + width - 1
    last_row = a.StartRow + len(values) - 1
    if last_column >= sheet.Columns.Count or last_row >= sheet.Rows.Count:
        raise Refusal(
            "Les valeurs écrites à partir de %s (%s × %s) dépassent la feuille, qui s'arrête en %s : commencez "
            "plus haut ou plus à gauche, ou donnez moins de valeurs."
            % (
                address_text(a.StartColumn, a.StartRow),
                counted(len(values), "ligne"),
                counted(width, "colonne"),
                address_text(sheet.Columns.Count - 1, sheet.Rows.Count - 1),
            )
        )
    start = 0
    while start < len(values):
        end = start
        while end + 1 < len(values) and len(values[end + 1]) == len(values[start]):
            end += 1
        if values[start]:
            write_block(formulas, sheet, a.StartColumn, a.StartRow + start, values[start : end + 1])
        start = end + 1
    return sum(len(line) for line in values)


def counted(n, noun):
    return "%d %s%s" % (n, noun, "s" if n > 1 else "")


def recalc(docs, request):
    def work(doc):
        doc.calculateAll()
        count = 0
        errors = []
        error_count = 0
        formulas = None
        for i in range(doc.Sheets.Count):
            sh = doc.Sheets.getByIndex(i)
            for a in sh.queryContentCells(FORMULA).getRangeAddresses():
                for r in range(a.StartRow, a.EndRow + 1):
                    for c in range(a.StartColumn, a.EndColumn + 1):
                        count += 1
                        cell = sh.getCellByPosition(c, r)
                        code = cell.getError()
                        if not code:
                            continue
                        error_count += 1
                        if len(errors) < ERRORS_LISTED:
                            formulas = formulas or Formulas(doc)
                            errors.append({"sheet": sh.Name, "cell": address_text(c, r), "formula": formulas.read(cell), "error": error_text(code)})
        return {"formulas": count, "errorCount": error_count, "errors": errors}

    return docs.change(request, work)


def pivot(docs, request):
    def work(doc):
        data_sheet = sheet_named(doc, request.get("sheet"))
        source = area(data_sheet, request.get("range"))
        made_now = not doc.Sheets.hasByName(request["targetSheet"])
        target = ensure_sheet(doc, request["targetSheet"])
        cell = cell_range(target, request["targetCell"]).getCellAddress()
        tables = target.getDataPilotTables()
        if tables.hasByName(request["name"]):
            raise Refusal("Un tableau croisé porte déjà ce nom : %s" % quote(request["name"]))
        desc = tables.createDataPilotDescriptor()
        desc.setSourceRange(source.getRangeAddress())
        fields = desc.getDataPilotFields()
        known = [fields.getByIndex(i).Name for i in range(fields.Count) if fields.getByIndex(i).Name != DATA_FIELD]

        def field(name):
            if name not in known:
                raise Refusal("Champ introuvable : %s (en-têtes de la source : %s)" % (quote(name), ", ".join(known)))
            return fields.getByName(name)

        for key, orientation in (("rows", ROW), ("columns", COLUMN), ("filters", PAGE)):
            for name in request.get(key, []):
                field(name).Orientation = orientation
        first = {}
        for value in request["values"]:
            f = field(value["field"])
            function = uno.Enum("com.sun.star.sheet.GeneralFunction", FUNCTIONS[value["function"]])
            if value["field"] not in first:
                f.Orientation = DATA
                f.Function = function
                first[value["field"]] = function
                continue
            # A field given again becomes a copy of the field with the function the field has at
            # that moment; the engine's handle on that copy may designate an earlier one, so the
            # function is set on the field itself for the time of the copy.
            f.Function = function
            field(value["field"]).Orientation = DATA
            f.Function = first[value["field"]]
        if not made_now:
            output = probe_output(doc, desc, cell)
            data = source.getRangeAddress()
            if target.Name == data_sheet.Name and overlaps(output, data):
                raise covering(request, "ses propres données source (%s)" % range_text(data))
            if not empty(target, output):
                raise covering(request, "des cellules qui ne sont pas vides (%s)" % range_text(output))
        tables.insertNewByName(request["name"], cell, desc)
        made = tables.getByName(request["name"])
        return {"name": request["name"], "sheet": target.Name, "range": range_text(made.getOutputRange())}

    return docs.change(request, work)


def covering(request, what):
    return Refusal(
        "Le tableau croisé placé en %s de la feuille %s recouvrirait %s : choisissez une autre cellule "
        "(« targetCell ») ou une autre feuille (« targetSheet »)." % (request["targetCell"], quote(request["targetSheet"]), what)
    )


def probe_output(doc, desc, cell):
    """The range the table would fill at `cell`, found by making it once on a sheet of its own,
    since the engine writes over whatever lies there and tells the size only once made."""
    name = "zelto-essai"
    while doc.Sheets.hasByName(name):
        name += "-"
    doc.Sheets.insertNewByName(name, doc.Sheets.Count)
    try:
        probe = doc.Sheets.getByName(name)
        at = probe.getCellByPosition(cell.Column, cell.Row).getCellAddress()
        tables = probe.getDataPilotTables()
        tables.insertNewByName("essai", at, desc)
        a = tables.getByName("essai").getOutputRange()
        a.Sheet = cell.Sheet
        return a
    finally:
        doc.Sheets.removeByName(name)


def empty(sheet, a):
    block = sheet.getCellRangeByPosition(a.StartColumn, a.StartRow, a.EndColumn, a.EndRow)
    return not any(any(row) for row in block.getFormulaArray())


def name_shape(sheet, name):
    """Gives the chart's name to its shape too: the engine names only the embedded object, and the
    .xlsx keeps the shape's name."""
    page = sheet.getDrawPage()
    for i in range(page.Count):
        shape = page.getByIndex(i)
        if shape.getPropertySetInfo().hasPropertyByName("PersistName") and shape.PersistName == name:
            shape.Name = name


def chart(docs, request):
    def work(doc):
        sh = sheet_named(doc, request.get("sheet"))
        data = cell_range(sh, request["range"])
        target = ensure_sheet(doc, request["targetSheet"]) if request.get("targetSheet") else sh
        pos = cell_range(target, request["targetCell"]).getCellByPosition(0, 0).Position
        rect = Rectangle()
        rect.X, rect.Y = pos.X, pos.Y
        # Millimetres to the engine's hundredths of a millimetre.
        rect.Width, rect.Height = request["width"] * 100, request["height"] * 100
        charts = target.getCharts()
        name = request["name"]
        if charts.hasByName(name):
            raise Refusal("Un graphique porte déjà ce nom : %s" % quote(name))
        charts.addNewByName(name, rect, (data.getRangeAddress(),), request["headers"], request["labels"])
        name_shape(target, name)
        made = charts.getByName(name).getEmbeddedObject()
        service, options = DIAGRAMS[request["type"]]
        made.setDiagram(made.createInstance(service))
        for key, value in options.items():
            setattr(made.Diagram, key, value)
        if request.get("title"):
            made.HasMainTitle = True
            made.Title.String = request["title"]
        return {"name": name, "sheet": target.Name, "type": request["type"], "range": range_text(data.getRangeAddress())}

    return docs.change(request, work)
