"""What the office engine does for the worker, one operation per request. Every path is a
private copy in the worker's temporary folder; the worker has already checked the arguments,
so a Refusal here is a French sentence about the document itself (a missing sheet, a bad
range, a macro that failed)."""

import re

import uno
from com.sun.star.awt import Rectangle
from com.sun.star.beans import PropertyValue
from com.sun.star.lang import DisposedException
from com.sun.star.script import ModuleInfo
from com.sun.star.script.ModuleType import NORMAL
from com.sun.star.sheet.AddressConvention import XL_OOX
from com.sun.star.sheet.CellFlags import FORMULA
from com.sun.star.sheet.DataPilotFieldOrientation import COLUMN, DATA, PAGE, ROW
from com.sun.star.sheet.FormulaLanguage import OOXML
from com.sun.star.sheet.FormulaMapGroup import ALL_EXCEPT_SPECIAL, SPECIAL

# Documents open with their macros disabled, so that nothing runs on load (Workbook_Open…):
# a macro runs only when the worker calls it through the script provider.
MACROS_NEVER = 0
FILTERS = {
    ".xlsx": "Calc MS Excel 2007 XML",
    ".xlsm": "Calc MS Excel 2007 VBA XML",
}
FUNCTIONS = {
    "sum": "SUM",
    "count": "COUNT",
    "average": "AVERAGE",
    "max": "MAX",
    "min": "MIN",
    "product": "PRODUCT",
}
DIAGRAMS = {
    "colonnes": ("com.sun.star.chart.BarDiagram", {"Vertical": False}),
    "barres": ("com.sun.star.chart.BarDiagram", {"Vertical": True}),
    "lignes": ("com.sun.star.chart.LineDiagram", {}),
    "secteurs": ("com.sun.star.chart.PieDiagram", {}),
    "aires": ("com.sun.star.chart.AreaDiagram", {}),
    "nuage": ("com.sun.star.chart.XYDiagram", {"Lines": False}),
}
MACRO_PROJECT = "VBAProject"
WRAPPER_MODULE = "ZeltoEnveloppe"
WRAPPER_FUNCTION = "ZeltoAppel"
# Error codes of Calc and the Excel texts a reader expects.
CALC_ERRORS = {
    501: "#NAME?", 502: "#VALUE!", 503: "#NUM!", 504: "#VALUE!", 507: "#VALUE!", 508: "#VALUE!",
    509: "#VALUE!", 510: "#VALUE!", 511: "#VALUE!", 512: "#VALUE!", 513: "#VALUE!", 514: "#VALUE!",
    516: "#VALUE!", 517: "#VALUE!", 518: "#VALUE!", 519: "#VALUE!", 520: "#VALUE!", 521: "#NULL!",
    522: "#REF!", 523: "#NUM!", 524: "#REF!", 525: "#NAME?", 526: "#NAME?", 527: "#VALUE!",
    532: "#DIV/0!", 32767: "#NUM!", 32766: "#N/A",
}
FIELD_DATA = "Data"
KINDS = {
    "sheet": ("com.sun.star.sheet.SpreadsheetDocument", "un classeur"),
    "text": ("com.sun.star.text.TextDocument", "un document texte"),
    "slides": ("com.sun.star.presentation.PresentationDocument", "une présentation"),
}
# Calc's codes for a formula it could not parse (bad character, parentheses, missing operator or operand).
SYNTAX_ERRORS = {501, 508, 509, 510, 511, 512, 520}
UNKNOWN_NAME = 525


class Refusal(Exception):
    pass


def is_bridge_error(err):
    return isinstance(err, DisposedException) or "bridge" in str(err).lower()


def engine_text(err):
    detail = getattr(err, "Message", "") or str(err)
    return "Le moteur bureautique a refusé l'opération : %s" % (detail.strip()[:300] or type(err).__name__)


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def quote(text):
    return "« %s »" % text


def column_letters(index):
    letters = ""
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        letters = chr(65 + rest) + letters
    return letters


def address_text(col, row):
    return "%s%d" % (column_letters(col), row + 1)


def range_text(a):
    return "%s:%s" % (address_text(a.StartColumn, a.StartRow), address_text(a.EndColumn, a.EndRow))


class Engine:
    def __init__(self, ctx, desktop, work):
        self.ctx = ctx
        self.desktop = desktop
        self.work = work
        self.cached = None

    def run(self, request):
        op = request.get("op")
        handler = getattr(self, "op_" + op, None) if isinstance(op, str) else None
        if handler is None:
            raise Refusal("Opération inconnue du moteur : %s" % op)
        return handler(request)

    # Documents

    def load(self, path):
        props = (
            prop("Hidden", True),
            prop("ReadOnly", False),
            prop("MacroExecutionMode", MACROS_NEVER),
            prop("UpdateDocMode", 0),
        )
        try:
            doc = self.desktop.loadComponentFromURL(uno.systemPathToFileUrl(path), "_blank", 0, props)
        except DisposedException:
            raise
        except Exception:
            doc = None
        if doc is None:
            raise Refusal(
                "Le moteur bureautique n'a pas pu ouvrir le document : il est endommagé, "
                "protégé par un mot de passe ou d'un format non pris en charge."
            )
        return doc

    def expect(self, doc, kind):
        """A file can open as another kind of document than its name says (a Word file named
        .xlsx); the operation would then fail without a word."""
        service, label = KINDS[kind]
        if not doc.supportsService(service):
            raise Refusal("Ce fichier n'est pas %s : son contenu est celui d'un autre type de document." % label)
        return doc

    def reader(self, request, kind="sheet"):
        """The document to read, kept open while its fingerprint stays the same, so that the
        pages of a large workbook do not reopen it each time."""
        key = request.get("key")
        if self.cached and self.cached[0] == key:
            return self.expect(self.cached[1], kind)
        self.forget()
        doc = self.load(request["path"])
        self.cached = (key, doc)
        return self.expect(doc, kind)

    def forget(self):
        if self.cached:
            try:
                self.cached[1].close(True)
            except Exception:
                pass
        self.cached = None

    def store(self, doc, out):
        ext = out[out.rfind("."):].lower()
        doc.storeToURL(uno.systemPathToFileUrl(out), (prop("FilterName", FILTERS[ext]),))

    def change(self, request, work):
        self.forget()
        doc = self.load(request["source"])
        try:
            self.expect(doc, "sheet")
            result = work(doc)
            self.store(doc, request["output"])
            return result
        finally:
            try:
                doc.close(True)
            except Exception:
                pass

    # Sheets, ranges and formulas

    def sheet(self, doc, name):
        sheets = doc.Sheets
        if name is None:
            return sheets.getByIndex(0)
        if not sheets.hasByName(name):
            raise Refusal(
                "Feuille introuvable : %s (feuilles du classeur : %s)" % (quote(name), ", ".join(sheets.ElementNames))
            )
        return sheets.getByName(name)

    def cell_range(self, sheet, text):
        try:
            return sheet.getCellRangeByName(text)
        except Exception:
            raise Refusal("Plage invalide : %s (exemples : « A1 », « B2:D20 »)" % quote(text))

    def used_area(self, sheet):
        cursor = sheet.createCursor()
        cursor.gotoEndOfUsedArea(False)
        end = cursor.getRangeAddress()
        return sheet.getCellRangeByPosition(0, 0, end.EndColumn, end.EndRow)

    def parser(self, doc):
        parser = doc.createInstance("com.sun.star.sheet.FormulaParser")
        mapper = doc.createInstance("com.sun.star.sheet.FormulaOpCodeMapper")
        table = mapper.getAvailableMappings(OOXML, SPECIAL) + mapper.getAvailableMappings(OOXML, ALL_EXCEPT_SPECIAL)
        parser.OpCodeMap = table
        parser.FormulaConvention = XL_OOX
        names = set(entry.Name.upper() for entry in table)
        return parser, names

    def excel_formula(self, parser, cell):
        text = parser.printFormula(cell.getTokens(), cell.getCellAddress())
        return "=" + text.replace("_xlfn.", "")

    def set_formula(self, parser, names, cell, text):
        body = text[1:] if text.startswith("=") else text

        # Functions newer than the file format are spelled with their prefix in OOXML.
        def prefix(match):
            name = match.group(1)
            if name.upper() not in names and ("_XLFN." + name.upper()) in names:
                return "_xlfn." + name + "("
            return match.group(0)

        body = re.sub(r'(?<![\w.!"])([A-Za-z][\w.]*)\(', prefix, body)
        # The parser closes what is left open; Excel would refuse such a formula.
        bare = re.sub(r'"(?:[^"]|"")*"', "", body)
        if bare.count("(") != bare.count(")") or bare.count("{") != bare.count("}") or bare.count('"') % 2:
            raise ValueError(body)
        cell.setTokens(parser.parseFormula(body, cell.getCellAddress()))
        code = cell.getError()
        if code in SYNTAX_ERRORS:
            raise ValueError(body)
        if code == UNKNOWN_NAME:
            raise Refusal("Formule refusée en %s : %s (fonction ou nom inconnu)" % (
                address_text(cell.CellAddress.Column, cell.CellAddress.Row), quote(text)))

    def write_value(self, parser, names, cell, value):
        if value is None:
            cell.setString("")
        elif isinstance(value, bool):
            cell.setValue(1 if value else 0)
        elif isinstance(value, (int, float)):
            cell.setValue(value)
        elif value.startswith("="):
            self.set_formula(parser, names, cell, value)
        elif value.startswith("'"):
            cell.setString(value[1:])
        else:
            cell.setString(value)

    def date_columns(self, doc, area, rows):
        formats = doc.NumberFormats
        dated = set()
        for c in range(len(rows[0]) if rows else 0):
            for r, row in enumerate(rows):
                if isinstance(row[c], float):
                    key = area.getCellByPosition(c, r).NumberFormat
                    kind = formats.getByKey(key).Type
                    if kind & 2:  # com.sun.star.util.NumberFormat.DATE
                        dated.add(c)
                    break
        return dated

    # Operations

    def op_workbook_info(self, request):
        doc = self.reader(request)
        sheets = []
        for i in range(doc.Sheets.Count):
            sh = doc.Sheets.getByIndex(i)
            used = self.used_area(sh).getRangeAddress()
            charts = sh.getCharts()
            pivots = sh.getDataPilotTables()
            sheets.append({
                "name": sh.Name,
                "usedRange": range_text(used),
                "rows": used.EndRow + 1,
                "columns": used.EndColumn + 1,
                "visible": bool(sh.IsVisible),
                "charts": charts.Count,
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
        return {
            "sheets": sheets,
            "namedRanges": list(doc.NamedRanges.ElementNames),
            "macroModules": modules,
        }

    def op_presentation_info(self, request):
        doc = self.reader(request, "slides")
        slides = []
        pages = doc.DrawPages
        for i in range(pages.Count):
            page = pages.getByIndex(i)
            texts = []
            for k in range(page.Count):
                shape = page.getByIndex(k)
                if hasattr(shape, "String") and shape.String.strip():
                    texts.append(shape.String)
            notes_page = page.NotesPage
            notes = "\n".join(
                notes_page.getByIndex(k).String
                for k in range(notes_page.Count)
                if notes_page.getByIndex(k).ShapeType == "com.sun.star.presentation.NotesShape"
            )
            slides.append({"index": i + 1, "texts": texts, "notes": notes.strip()})
        return {"slides": slides}

    def op_text_info(self, request):
        doc = self.reader(request, "text")
        data = doc.Text.String.encode("utf-8")
        start = min(request["offset"], len(data))
        end = min(len(data), start + request["length"])
        while end < len(data) and (data[end] & 0xC0) == 0x80:
            end -= 1
        return {"size": len(data), "text": data[start:end].decode("utf-8", "replace")}

    def op_range(self, request):
        doc = self.reader(request)
        sh = self.sheet(doc, request.get("sheet"))
        whole = self.cell_range(sh, request["range"]) if request.get("range") else self.used_area(sh)
        a = whole.getRangeAddress()
        total = a.EndRow - a.StartRow + 1
        first = a.StartRow + request["offset"]
        last = min(a.EndRow, first + request["limit"] - 1)
        result = {
            "sheet": sh.Name,
            "range": range_text(a),
            "totalRows": total,
            "columns": a.EndColumn - a.StartColumn + 1,
            "rows": [],
        }
        if first > a.EndRow:
            return result
        page = sh.getCellRangeByPosition(a.StartColumn, first, a.EndColumn, last)
        rows = [list(r) for r in page.getDataArray()]
        formulas = page.getFormulaArray()
        parser = None
        for r, row in enumerate(rows):
            for c, v in enumerate(row):
                f = formulas[r][c]
                if f.startswith("="):
                    cell = page.getCellByPosition(c, r)
                    if cell.getError():
                        row[c] = CALC_ERRORS.get(cell.getError(), "#VALUE!")
        for c in self.date_columns(doc, page, rows):
            for row in rows:
                if isinstance(row[c], float):
                    row[c] = self.iso_date(row[c])
        for row in rows:
            for c, v in enumerate(row):
                if v == "":
                    row[c] = None
                elif isinstance(v, float) and v.is_integer() and abs(v) < 2 ** 53:
                    row[c] = int(v)
        result["rows"] = rows
        if request.get("formulas"):
            out = []
            for r in range(len(rows)):
                line = []
                for c in range(len(rows[0])):
                    if formulas[r][c].startswith("="):
                        if parser is None:
                            parser, _ = self.parser(doc)
                        line.append(self.excel_formula(parser, page.getCellByPosition(c, r)))
                    else:
                        line.append(None)
                out.append(line)
            result["formulas"] = out
        return result

    def iso_date(self, serial):
        import datetime

        moment = datetime.datetime(1899, 12, 30) + datetime.timedelta(days=serial)
        if moment.hour == moment.minute == moment.second == 0 and moment.microsecond < 1000:
            return moment.date().isoformat()
        return moment.replace(microsecond=0).isoformat()

    def op_analyze(self, request):
        doc = self.reader(request)
        sh = self.sheet(doc, request.get("sheet"))
        whole = self.cell_range(sh, request["range"]) if request.get("range") else self.used_area(sh)
        a = whole.getRangeAddress()
        width = a.EndColumn - a.StartColumn + 1
        header = request.get("header", True)
        names = [column_letters(a.StartColumn + c) for c in range(width)]
        start = a.StartRow
        if header:
            head = sh.getCellRangeByPosition(a.StartColumn, start, a.EndColumn, start).getDataArray()[0]
            names = [self.label(h) if h != "" else names[c] for c, h in enumerate(head)]
            start += 1
        stats = [{"numbers": 0, "texts": 0, "empty": 0, "sum": 0.0, "min": None, "max": None, "distinct": {}} for _ in range(width)]
        chunk = 20000
        row = start
        while row <= a.EndRow:
            end = min(a.EndRow, row + chunk - 1)
            data = sh.getCellRangeByPosition(a.StartColumn, row, a.EndColumn, end).getDataArray()
            for line in data:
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
                    if len(d) < 10000 or v in d:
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
                "distinctCapped": len(d) >= 10000,
                "min": s["min"],
                "max": s["max"],
                "sum": s["sum"] if s["numbers"] else None,
                "mean": s["sum"] / s["numbers"] if s["numbers"] else None,
                "top": [{"value": k[:200] if isinstance(k, str) else k, "count": n} for k, n in top],
            })
        return {
            "sheet": sh.Name,
            "range": range_text(a),
            "header": bool(header),
            "rows": a.EndRow - start + 1,
            "columns": columns,
        }

    def op_patch(self, request):
        def work(doc):
            parser, names = self.parser(doc)
            cells = 0
            for edit in request["edits"]:
                if "addSheet" in edit:
                    if doc.Sheets.hasByName(edit["addSheet"]):
                        raise Refusal("Une feuille porte déjà ce nom : %s" % quote(edit["addSheet"]))
                    doc.Sheets.insertNewByName(edit["addSheet"], doc.Sheets.Count)
                    continue
                sh = self.sheet(doc, edit.get("sheet"))
                target = self.cell_range(sh, edit["range"])
                a = target.getRangeAddress()
                if edit.get("clear"):
                    target.clearContents(1 | 2 | 4 | 16)
                    cells += (a.EndRow - a.StartRow + 1) * (a.EndColumn - a.StartColumn + 1)
                    continue
                values = edit["values"]
                for r, line in enumerate(values):
                    for c, v in enumerate(line):
                        cell = sh.getCellByPosition(a.StartColumn + c, a.StartRow + r)
                        try:
                            self.write_value(parser, names, cell, v)
                        except Refusal:
                            raise
                        except Exception:
                            raise Refusal(
                                "Formule refusée en %s : %s" % (address_text(a.StartColumn + c, a.StartRow + r), quote(v))
                            )
                        cells += 1
            doc.calculateAll()
            return {"cellsWritten": cells, "sheets": list(doc.Sheets.ElementNames)}

        return self.change(request, work)

    def op_recalc(self, request):
        def work(doc):
            doc.calculateAll()
            count = 0
            errors = []
            error_count = 0
            parser = None
            for i in range(doc.Sheets.Count):
                sh = doc.Sheets.getByIndex(i)
                ranges = sh.queryContentCells(FORMULA)
                for addr in ranges.getRangeAddresses():
                    for r in range(addr.StartRow, addr.EndRow + 1):
                        for c in range(addr.StartColumn, addr.EndColumn + 1):
                            count += 1
                            cell = sh.getCellByPosition(c, r)
                            code = cell.getError()
                            if code:
                                error_count += 1
                                if len(errors) < 50:
                                    if parser is None:
                                        parser, _ = self.parser(doc)
                                    errors.append({
                                        "sheet": sh.Name,
                                        "cell": address_text(c, r),
                                        "formula": self.excel_formula(parser, cell),
                                        "error": CALC_ERRORS.get(code, "#VALUE!"),
                                    })
            return {"formulas": count, "errorCount": error_count, "errors": errors}

        return self.change(request, work)

    def op_pivot(self, request):
        def work(doc):
            src_sheet = self.sheet(doc, request.get("sheet"))
            source = self.cell_range(src_sheet, request["range"]) if request.get("range") else self.used_area(src_sheet)
            target_name = request["targetSheet"]
            if not doc.Sheets.hasByName(target_name):
                doc.Sheets.insertNewByName(target_name, doc.Sheets.Count)
            target = doc.Sheets.getByName(target_name)
            cell = self.cell_range(target, request["targetCell"]).getCellAddress()
            tables = target.getDataPilotTables()
            if tables.hasByName(request["name"]):
                raise Refusal("Un tableau croisé porte déjà ce nom : %s" % quote(request["name"]))
            desc = tables.createDataPilotDescriptor()
            desc.setSourceRange(source.getRangeAddress())
            fields = desc.getDataPilotFields()
            known = [fields.getByIndex(i).Name for i in range(fields.Count) if fields.getByIndex(i).Name != FIELD_DATA]

            def field(name):
                if name not in known:
                    raise Refusal("Champ introuvable : %s (en-têtes de la source : %s)" % (quote(name), ", ".join(known)))
                return fields.getByName(name)

            for name in request.get("rows", []):
                field(name).Orientation = ROW
            for name in request.get("columns", []):
                field(name).Orientation = COLUMN
            for name in request.get("filters", []):
                field(name).Orientation = PAGE
            for value in request["values"]:
                f = field(value["field"])
                f.Orientation = DATA
                f.Function = uno.Enum("com.sun.star.sheet.GeneralFunction", FUNCTIONS[value["function"]])
            tables.insertNewByName(request["name"], cell, desc)
            made = tables.getByName(request["name"])
            return {"name": request["name"], "sheet": target_name, "range": range_text(made.getOutputRange())}

        return self.change(request, work)

    def op_chart(self, request):
        def work(doc):
            sh = self.sheet(doc, request.get("sheet"))
            data = self.cell_range(sh, request["range"])
            target = sh
            if request.get("targetSheet"):
                name = request["targetSheet"]
                if not doc.Sheets.hasByName(name):
                    doc.Sheets.insertNewByName(name, doc.Sheets.Count)
                target = doc.Sheets.getByName(name)
            anchor = self.cell_range(target, request["targetCell"]).getCellByPosition(0, 0)
            pos = anchor.Position
            rect = Rectangle()
            rect.X, rect.Y = pos.X, pos.Y
            rect.Width, rect.Height = request["width"] * 100, request["height"] * 100
            charts = target.getCharts()
            name = request["name"]
            if charts.hasByName(name):
                raise Refusal("Un graphique porte déjà ce nom : %s" % quote(name))
            charts.addNewByName(name, rect, (data.getRangeAddress(),), request["headers"], request["labels"])
            chart = charts.getByName(name).getEmbeddedObject()
            service, options = DIAGRAMS[request["type"]]
            diagram = chart.createInstance(service)
            chart.setDiagram(diagram)
            for key, value in options.items():
                setattr(chart.Diagram, key, value)
            if request.get("title"):
                chart.HasMainTitle = True
                chart.Title.String = request["title"]
            return {"name": name, "sheet": target.Name, "type": request["type"], "range": range_text(data.getRangeAddress())}

        return self.change(request, work)

    def op_macro(self, request):
        def work(doc):
            libs = doc.BasicLibraries
            project = self.macro_project(libs)
            lib = libs.getByName(project)
            if request.get("module") is not None:
                name = request["moduleName"]
                if lib.hasByName(name):
                    lib.removeByName(name)
                    if lib.hasModuleInfo(name):
                        lib.removeModuleInfo(name)
                self.add_module(lib, name, request["module"])
            module, macro = self.find_macro(libs, lib, project, request["macro"])
            count = len(request["arguments"])
            params = ", ".join("Optional a%d" % i for i in range(count))
            call = ", ".join("a%d" % i for i in range(count))
            wrapper = (
                "Function %s(%s)\n"
                "  On Error GoTo Echec\n"
                "  Dim resultat\n"
                "  resultat = %s.%s(%s)\n"
                "  %s = Array(0, \"\", resultat)\n"
                "  Exit Function\n"
                "Echec:\n"
                "  %s = Array(Err.Number, Err.Description, Empty)\n"
                "End Function\n"
            ) % (WRAPPER_FUNCTION, params, module, macro, call, WRAPPER_FUNCTION, WRAPPER_FUNCTION)
            self.add_module(lib, WRAPPER_MODULE, wrapper)
            script = doc.getScriptProvider().getScript(
                "vnd.sun.star.script:%s.%s.%s?language=Basic&location=document" % (project, WRAPPER_MODULE, WRAPPER_FUNCTION)
            )
            # Basic sees integers passed through UNO as 0: every number goes as a double.
            args = tuple(float(v) if isinstance(v, (int, float)) and not isinstance(v, bool) else v for v in request["arguments"])
            outcome = script.invoke(args, (), ())[0]
            lib.removeByName(WRAPPER_MODULE)
            if lib.hasModuleInfo(WRAPPER_MODULE):
                lib.removeModuleInfo(WRAPPER_MODULE)
            if not isinstance(outcome, tuple) or len(outcome) != 3:
                raise Refusal(
                    "Le code VBA ne se compile pas : la macro n'a pas été exécutée "
                    "(erreur de syntaxe, ou instruction que le moteur ne connaît pas, dans un module du classeur)."
                )
            number, description, value = outcome
            if number:
                raise Refusal("La macro %s a échoué : erreur %d (%s)." % (quote(request["macro"]), int(number), description.rstrip(".")))
            return {"macro": "%s.%s" % (module, macro), "returned": self.plain(value), "modules": list(lib.ElementNames)}

        return self.change(request, work)

    def label(self, value):
        if isinstance(value, float) and value.is_integer():
            return str(int(value))
        return str(value)

    def plain(self, value):
        if value is None or isinstance(value, (bool, int, float, str)):
            if isinstance(value, float) and value.is_integer() and abs(value) < 2 ** 53:
                return int(value)
            return value
        if isinstance(value, tuple):
            return [self.plain(v) for v in value]
        return str(value)

    def macro_project(self, libs):
        """A VBA project is exported to .xlsm only in VBA compatibility mode with a named
        project; a workbook without one gets the name Excel gives."""
        project = libs.ProjectName if libs.VBACompatibilityMode and libs.ProjectName else MACRO_PROJECT
        if not libs.hasByName(project):
            libs.createLibrary(project)
        libs.loadLibrary(project)
        libs.VBACompatibilityMode = True
        libs.ProjectName = project
        return project

    def add_module(self, lib, name, code):
        lines = [l for l in code.replace("\r\n", "\n").split("\n") if not l.startswith("Attribute VB_")]
        info = ModuleInfo()
        info.ModuleType = NORMAL
        lib.insertModuleInfo(name, info)
        lib.insertByName(name, "Option VBASupport 1\n" + "\n".join(lines))

    def find_macro(self, libs, lib, project, wanted):
        module, _, macro = wanted.rpartition(".")
        pattern = re.compile(r"^\s*(?:(?:Public|Private|Static)\s+)*(?:Sub|Function)\s+%s\b" % re.escape(macro), re.I | re.M)
        found = []
        for name in lib.ElementNames:
            if name == WRAPPER_MODULE or (module and name.lower() != module.lower()):
                continue
            if pattern.search(lib.getByName(name)):
                found.append(name)
        if not found:
            raise Refusal("Macro introuvable dans le classeur : %s" % quote(wanted))
        return found[0], macro

    def op_close(self, request):
        self.forget()
        return None
