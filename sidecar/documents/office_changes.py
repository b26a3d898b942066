"""Changing operations of the office engine, each on a private copy written to "output": cell
edits, recalculation, pivot tables and charts, all native to the workbook."""

import uno
from com.sun.star.awt import Rectangle
from com.sun.star.sheet.CellFlags import FORMULA
from com.sun.star.sheet.DataPilotFieldOrientation import COLUMN, DATA, PAGE, ROW

from office_documents import Refusal, address_text, area, cell_range, ensure_sheet, quote, range_text, sheet_named
from office_formulas import Formulas, error_text, write_value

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
            for r, line in enumerate(edit["values"]):
                for c, v in enumerate(line):
                    write_value(formulas, sh.getCellByPosition(a.StartColumn + c, a.StartRow + r), v)
                    cells += 1
        doc.calculateAll()
        return {"cellsWritten": cells, "sheets": list(doc.Sheets.ElementNames)}

    return docs.change(request, work)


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
        source = area(sheet_named(doc, request.get("sheet")), request.get("range"))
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
        for value in request["values"]:
            f = field(value["field"])
            f.Orientation = DATA
            f.Function = uno.Enum("com.sun.star.sheet.GeneralFunction", FUNCTIONS[value["function"]])
        tables.insertNewByName(request["name"], cell, desc)
        made = tables.getByName(request["name"])
        return {"name": request["name"], "sheet": target.Name, "range": range_text(made.getOutputRange())}

    return docs.change(request, work)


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
