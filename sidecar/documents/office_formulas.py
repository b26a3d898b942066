"""Formulas in Excel's own syntax: read and written through the engine's formula parser with the
OOXML grammar, relative to their cell, as the formula bar shows them."""

import re

from com.sun.star.sheet.AddressConvention import XL_OOX
from com.sun.star.sheet.FormulaLanguage import OOXML
from com.sun.star.sheet.FormulaMapGroup import ALL_EXCEPT_SPECIAL, SPECIAL

from office_documents import Refusal, address_text, quote

# Calc's error codes and the texts Excel shows for them.
CALC_ERRORS = {
    501: "#NAME?", 502: "#VALUE!", 503: "#NUM!", 504: "#VALUE!", 507: "#VALUE!", 508: "#VALUE!",
    509: "#VALUE!", 510: "#VALUE!", 511: "#VALUE!", 512: "#VALUE!", 513: "#VALUE!", 514: "#VALUE!",
    516: "#VALUE!", 517: "#VALUE!", 518: "#VALUE!", 519: "#VALUE!", 520: "#VALUE!", 521: "#NULL!",
    522: "#REF!", 523: "#NUM!", 524: "#REF!", 525: "#NAME?", 526: "#NAME?", 527: "#VALUE!",
    532: "#DIV/0!", 32767: "#NUM!", 32766: "#N/A",
}
# Codes for a formula the parser could not make sense of (character, parentheses, operator, operand).
SYNTAX_ERRORS = {501, 508, 509, 510, 511, 512, 520}
UNKNOWN_NAME = 525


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

    def read(self, cell):
        text = self.parser.printFormula(cell.getTokens(), cell.getCellAddress())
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


def write_value(formulas, cell, value):
    """A value as typed in a cell: "=" starts a formula, "'" keeps the text as it is."""
    if value is None:
        cell.setString("")
    elif isinstance(value, bool):
        cell.setValue(1 if value else 0)
    elif isinstance(value, (int, float)):
        cell.setValue(value)
    elif value.startswith("="):
        formulas.write(cell, value)
    elif value.startswith("'"):
        cell.setString(value[1:])
    else:
        cell.setString(value)
