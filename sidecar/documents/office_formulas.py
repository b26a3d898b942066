"""Formulas in Excel's own syntax: read and written through the engine's formula parser with the
OOXML grammar, relative to their cell, as the formula bar shows them."""

import re

from com.sun.star.sheet.AddressConvention import XL_OOX
from com.sun.star.sheet.FormulaLanguage import OOXML
from com.sun.star.sheet.FormulaMapGroup import ALL_EXCEPT_SPECIAL, SPECIAL

from office_documents import Refusal, address_text, logical_format, quote, set_boolean

# Calc's error codes and the texts Excel shows for them.
CALC_ERRORS = {
    501: "#NAME?", 502: "#VALUE!", 503: "#NUM!", 504: "#VALUE!", 507: "#VALUE!", 508: "#VALUE!",
    509: "#VALUE!", 510: "#VALUE!", 511: "#VALUE!", 512: "#VALUE!", 513: "#VALUE!", 514: "#VALUE!",
    516: "#VALUE!", 517: "#VALUE!", 518: "#VALUE!", 519: "#VALUE!", 520: "#VALUE!", 521: "#NULL!",
    522: "#REF!", 523: "#NUM!", 524: "#REF!", 525: "#NAME?", 526: "#NAME?", 527: "#VALUE!",
    532: "#DIV/0!", 32767: "#N/A",
}
# Codes for a formula the parser could not make sense of (character, parentheses, operator, operand).
SYNTAX_ERRORS = {501, 508, 509, 510, 511, 512, 520}
UNKNOWN_NAME = 525
# Text constants and quoted sheet names, left alone when a formula's words are rewritten.
QUOTED = re.compile(r'"(?:[^"]|"")*"|\'(?:[^\']|\'\')*\'')
BARE_BOOLEAN = re.compile(r'(?<![\w.!$:\]])(TRUE|FALSE)(?![\w.(!:\[])', re.IGNORECASE)


def error_text(code):
    return CALC_ERRORS.get(code, "#VALUE!")


class Formulas:
    def __init__(self, doc):
        self.parser = doc.createInstance("com.sun.star.sheet.FormulaParser")
        mapper = doc.createInstance("com.sun.star.sheet.FormulaOpCodeMapper")
        table = mapper.getAvailableMappings(OOXML, SPECIAL) + mapper.getAvailableMappings(OOXML, ALL_EXCEPT_SPECIAL)
        self.parser.OpCodeMap = table
        self.parser.FormulaConvention = XL_OOX
        self.names = set(entry.Name.upper() for entry in table)
        self.logical = logical_format(doc)

    def read(self, cell):
        text = self.parser.printFormula(cell.getTokens(), cell.getCellAddress())
        if not text:
            # An error constant (=#REF!) has no spelling in the grammar; the engine's own is Excel's.
            return cell.getFormula()
        return "=" + text.replace("_xlfn.", "")

    def write(self, cell, text):
        where = address_text(cell.CellAddress.Column, cell.CellAddress.Row)
        body = text[1:] if text.startswith("=") else text

        # Functions newer than the file format are spelled with their prefix in OOXML.
        def prefix(match):
            name = match.group(1)
            if name.upper() not in self.names and ("_XLFN." + name.upper()) in self.names:
                return "_xlfn." + name + "("
            return match.group(0)

        body = re.sub(r'(?<![\w.!"])([A-Za-z][\w.]*)\(', prefix, body)
        body = with_boolean_functions(body)
        refused = Refusal("Formule refusée en %s : %s" % (where, quote(text)))
        # The parser closes what is left open; Excel would refuse such a formula.
        bare = re.sub(r'"(?:[^"]|"")*"', "", body)
        if bare.count("(") != bare.count(")") or bare.count("{") != bare.count("}") or bare.count('"') % 2:
            raise refused
        try:
            cell.setTokens(self.parser.parseFormula(body, cell.getCellAddress()))
        except Exception:
            raise refused
        code = cell.getError()
        if code in SYNTAX_ERRORS:
            raise refused
        if code == UNKNOWN_NAME:
            raise Refusal("Formule refusée en %s : %s (fonction ou nom inconnu)" % (where, quote(text)))


def with_boolean_functions(body):
    """TRUE and FALSE as the functions TRUE() and FALSE(): the parser reads the bare words as the
    numbers 1 and 0, which a spreadsheet that keeps booleans apart from numbers compares
    differently."""
    def called(part):
        return BARE_BOOLEAN.sub(lambda m: m.group(1).upper() + "()", part)

    out = []
    at = 0
    for quoted in QUOTED.finditer(body):
        out.append(called(body[at : quoted.start()]))
        out.append(quoted.group(0))
        at = quoted.end()
    out.append(called(body[at:]))
    return "".join(out)


def write_block(formulas, sheet, column, row, rows):
    """Writes a rectangle of values as typed in cells ("=" starts a formula, "'" keeps the text as
    it is) in one call for its plain values; formulas and booleans then go cell by cell."""
    data = []
    later = []
    for r, line in enumerate(rows):
        out = []
        for c, value in enumerate(line):
            if value is None:
                out.append("")
            elif isinstance(value, bool):
                out.append(1.0 if value else 0.0)
                later.append((c, r, value))
            elif isinstance(value, (int, float)):
                out.append(float(value))
            elif value.startswith("="):
                out.append("")
                later.append((c, r, value))
            else:
                out.append(value[1:] if value.startswith("'") else value)
        data.append(tuple(out))
    block = sheet.getCellRangeByPosition(column, row, column + len(rows[0]) - 1, row + len(rows) - 1)
    block.setDataArray(tuple(data))
    for c, r, value in later:
        cell = block.getCellByPosition(c, r)
        if isinstance(value, bool):
            set_boolean(cell, 1 if value else 0, formulas.logical)
        else:
            formulas.write(cell, value)
