"""Documents in the office engine: opening a private copy, keeping the one being read open
between pages, checking its kind, writing a changed copy; and the sheet and address helpers the
operations share. A Refusal is a French sentence about the document itself, for the agent."""

import re

import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.lang import DisposedException, Locale
from com.sun.star.sheet.CellFlags import FORMULA

# Documents open with their macros disabled, so that nothing runs on load (Workbook_Open…):
# a macro runs only when the worker calls it through the script provider.
MACROS_NEVER = 0
FILTERS = {
    ".xlsx": "Calc MS Excel 2007 XML",
    ".xlsm": "Calc MS Excel 2007 VBA XML",
}
LOGICAL = 1024  # com.sun.star.util.NumberFormat.LOGICAL
# How the engine holds a constant TRUE or FALSE of a .xlsx once opened: as a formula.
BOOLEAN_FORMULAS = {"=TRUE()": 1, "=FALSE()": 0}
KINDS = {
    "sheet": ("com.sun.star.sheet.SpreadsheetDocument", "un classeur"),
    "text": ("com.sun.star.text.TextDocument", "un document texte"),
    "slides": ("com.sun.star.presentation.PresentationDocument", "une présentation"),
}


class Refusal(Exception):
    pass


def is_bridge_error(err):
    return isinstance(err, DisposedException) or "bridge" in str(err).lower()


# Where in its own sources the engine raised an error: of no use to the agent.
SOURCE_LOCATION = re.compile(r"\s*\bat \S+\.(?:cxx|hxx|cpp|h):\d+")


def engine_text(err):
    detail = SOURCE_LOCATION.sub("", getattr(err, "Message", "") or str(err)).strip()
    if not detail:
        return (
            "Le moteur bureautique a refusé l'opération sans en donner la raison : vérifiez les feuilles, "
            "plages, cellules et noms demandés."
        )
    return "Le moteur bureautique a refusé l'opération : %s" % detail[:300]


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


def overlaps(a, b):
    """Whether two cell range addresses share a cell (their sheets aside)."""
    return a.StartColumn <= b.EndColumn and b.StartColumn <= a.EndColumn and a.StartRow <= b.EndRow and b.StartRow <= a.EndRow


def sheet_named(doc, name):
    sheets = doc.Sheets
    if name is None:
        return sheets.getByIndex(0)
    if not sheets.hasByName(name):
        raise Refusal("Feuille introuvable : %s (feuilles du classeur : %s)" % (quote(name), ", ".join(sheets.ElementNames)))
    return sheets.getByName(name)


def cell_range(sheet, text):
    try:
        return sheet.getCellRangeByName(text)
    except Exception:
        raise Refusal("Plage invalide : %s (exemples : « A1 », « B2:D20 »)" % quote(text))


def used_area(sheet):
    cursor = sheet.createCursor()
    cursor.gotoEndOfUsedArea(False)
    end = cursor.getRangeAddress()
    return sheet.getCellRangeByPosition(0, 0, end.EndColumn, end.EndRow)


def area(sheet, text):
    """The range named by `text`, or the sheet's used area when there is none."""
    return cell_range(sheet, text) if text else used_area(sheet)


def logical_format(doc):
    return doc.NumberFormats.getStandardFormat(LOGICAL, Locale())


def set_boolean(cell, value, logical):
    """A constant TRUE or FALSE: a number shown as a boolean, which a .xlsx keeps as one."""
    cell.setValue(value)
    if cell.NumberFormat != logical:
        cell.NumberFormat = logical


def constant_booleans(doc):
    """Gives back their constant TRUE and FALSE to a workbook the engine has just opened, so that
    a copy holds them as the source does rather than as formulas."""
    logical = None
    for i in range(doc.Sheets.Count):
        sh = doc.Sheets.getByIndex(i)
        for a in sh.queryContentCells(FORMULA).getRangeAddresses():
            block = sh.getCellRangeByPosition(a.StartColumn, a.StartRow, a.EndColumn, a.EndRow)
            for r, row in enumerate(block.getFormulaArray()):
                for c, text in enumerate(row):
                    if text in BOOLEAN_FORMULAS:
                        logical = logical if logical is not None else logical_format(doc)
                        set_boolean(block.getCellByPosition(c, r), BOOLEAN_FORMULAS[text], logical)


def ensure_sheet(doc, name):
    if not doc.Sheets.hasByName(name):
        doc.Sheets.insertNewByName(name, doc.Sheets.Count)
    return doc.Sheets.getByName(name)


class Documents:
    def __init__(self, desktop):
        self.desktop = desktop
        self.cached = None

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

    def change(self, request, work):
        """Opens the workbook "source", lets `work` change it and writes it to "output"."""
        self.forget()
        doc = self.load(request["source"])
        try:
            self.expect(doc, "sheet")
            constant_booleans(doc)
            result = work(doc)
            out = request["output"]
            doc.storeToURL(uno.systemPathToFileUrl(out), (prop("FilterName", FILTERS[out[out.rfind("."):].lower()]),))
            return result
        finally:
            try:
                doc.close(True)
            except Exception:
                pass
