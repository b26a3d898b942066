"""Running one VBA macro on a private copy of a workbook, written to "output" as .xlsm. The
engine says nothing when a macro fails or its code does not compile, so the call goes through a
wrapper of ours that returns the error's number and description, and a compile failure shows
as no answer at all."""

import re

from com.sun.star.script import ModuleInfo
from com.sun.star.script.ModuleType import NORMAL

from office_documents import Refusal, quote

DEFAULT_PROJECT = "VBAProject"
WRAPPER_MODULE = "ZeltoEnveloppe"
WRAPPER_FUNCTION = "ZeltoAppel"
WRAPPER = """Function {function}({params})
  On Error GoTo Echec
  Dim resultat
  resultat = {module}.{macro}({call})
  {function} = Array(0, "", resultat)
  Exit Function
Echec:
  {function} = Array(Err.Number, Err.Description, Empty)
End Function
"""


def macro_project(libs):
    """A VBA project is exported to .xlsm only in VBA compatibility mode with a named project;
    a workbook without one gets the name Excel gives."""
    project = libs.ProjectName if libs.VBACompatibilityMode and libs.ProjectName else DEFAULT_PROJECT
    if not libs.hasByName(project):
        libs.createLibrary(project)
    libs.loadLibrary(project)
    libs.VBACompatibilityMode = True
    libs.ProjectName = project
    return libs.getByName(project), project


def remove_module(lib, name):
    if lib.hasByName(name):
        lib.removeByName(name)
    if lib.hasModuleInfo(name):
        lib.removeModuleInfo(name)


def add_module(lib, name, code):
    lines = [l for l in code.replace("\r\n", "\n").split("\n") if not l.startswith("Attribute VB_")]
    info = ModuleInfo()
    info.ModuleType = NORMAL
    remove_module(lib, name)
    lib.insertModuleInfo(name, info)
    lib.insertByName(name, "Option VBASupport 1\n" + "\n".join(lines))


def find_macro(lib, wanted):
    """The module that declares the Sub or Function `wanted` ("Macro" or "Module.Macro"): an
    unknown name would otherwise be taken by Basic for an empty variable and "run" silently."""
    module, _, macro = wanted.rpartition(".")
    pattern = re.compile(r"^\s*(?:(?:Public|Private|Static)\s+)*(?:Sub|Function)\s+%s\b" % re.escape(macro), re.I | re.M)
    for name in lib.ElementNames:
        if name == WRAPPER_MODULE or (module and name.lower() != module.lower()):
            continue
        if pattern.search(lib.getByName(name)):
            return name, macro
    raise Refusal("Macro introuvable dans le classeur : %s" % quote(wanted))


def plain(value):
    if isinstance(value, float) and value.is_integer() and abs(value) < 2 ** 53:
        return int(value)
    if value is None or isinstance(value, (bool, int, float, str)):
        return value
    if isinstance(value, tuple):
        return [plain(v) for v in value]
    return str(value)


def macro(docs, request):
    def work(doc):
        lib, project = macro_project(doc.BasicLibraries)
        if request.get("module") is not None:
            add_module(lib, request["moduleName"], request["module"])
        module, name = find_macro(lib, request["macro"])
        count = len(request["arguments"])
        add_module(lib, WRAPPER_MODULE, WRAPPER.format(
            function=WRAPPER_FUNCTION,
            params=", ".join("Optional a%d" % i for i in range(count)),
            module=module,
            macro=name,
            call=", ".join("a%d" % i for i in range(count)),
        ))
        script = doc.getScriptProvider().getScript(
            "vnd.sun.star.script:%s.%s.%s?language=Basic&location=document" % (project, WRAPPER_MODULE, WRAPPER_FUNCTION)
        )
        # Basic sees integers passed through UNO as 0: every number goes as a double.
        args = tuple(float(v) if isinstance(v, (int, float)) and not isinstance(v, bool) else v for v in request["arguments"])
        outcome = script.invoke(args, (), ())[0]
        remove_module(lib, WRAPPER_MODULE)
        if not isinstance(outcome, tuple) or len(outcome) != 3:
            raise Refusal(
                "Le code VBA ne se compile pas : la macro n'a pas été exécutée "
                "(erreur de syntaxe, ou instruction que le moteur ne connaît pas, dans un module du classeur)."
            )
        number, description, value = outcome
        if number:
            raise Refusal("La macro %s a échoué : erreur %d (%s)." % (quote(request["macro"]), int(number), description.rstrip(".")))
        return {"macro": "%s.%s" % (module, name), "returned": plain(value), "modules": list(lib.ElementNames)}

    return docs.change(request, work)
