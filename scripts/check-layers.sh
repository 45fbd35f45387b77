#!/usr/bin/env bash
# Checks the layer rule: link/ -> core/ -> ops/ -> the faces desk/, ctl/, svc/.
# A file may include its own layer and the layers below it, never one above;
# no face includes another face; core/ and ops/ never use Qt Widgets.
# sim/, tests/, bench/ and fuzz/ sit beside the layers and may use any.
# Prints every offending include and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "$@" <<'PY'
import os, re, subprocess, sys

# What each layer may include, by the top folder of the included file.
allowed = {
    "link": {"link"},
    "core": {"link", "core"},
    "ops":  {"link", "core", "ops"},
    "desk": {"link", "core", "ops", "desk"},
    "ctl":  {"link", "core", "ops", "ctl"},
    "svc":  {"link", "core", "ops", "svc"},
}
no_widgets = {"link", "core", "ops", "ctl", "svc"}

def qt_widgets_headers():
    for base in ("/usr/include/x86_64-linux-gnu/qt6/QtWidgets", "/usr/include/qt6/QtWidgets"):
        if os.path.isdir(base):
            return set(os.listdir(base))
    return set()

widgets = qt_widgets_headers()
files = subprocess.check_output(["git", "ls-files", "--cached", "--others", "--exclude-standard",
                                 "--", *allowed.keys()], text=True).split()
include = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)

# Quoted includes resolve against the including file's folder, the project
# root, and the include folders the CMake targets give (any of them, so that
# an include another layer's target makes reachable is still seen).
roots = ["link/include", "link/core", "link/src", "svc", "ctl", "sim"]

def resolve(path, name):
    for base in [os.path.dirname(path), "."] + roots:
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return candidate
    return None

faults = []
for path in files:
    if not path.endswith((".h", ".hpp", ".c", ".cpp")):
        continue
    layer = path.split("/", 1)[0]
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for m in include.finditer(text):
        kind, name = m.groups()
        line = text.count("\n", 0, m.start()) + 1
        if kind == "<":
            header = name.split("/")[-1]
            if layer in no_widgets and (name.startswith("QtWidgets/") or header in widgets):
                faults.append(f"{path}:{line}: {layer}/ uses Qt Widgets (<{name}>)")
            continue
        target = resolve(path, name)
        if target is None:
            continue  # generated (moc, resources) or a system header in quotes
        target_layer = target.split("/", 1)[0]
        if target_layer not in allowed[layer]:
            faults.append(f"{path}:{line}: {layer}/ includes {target} ({target_layer}/ is not below it)")

for fault in faults:
    print(fault)
if faults:
    print(f"{len(faults)} include(s) break the layer rule", file=sys.stderr)
    sys.exit(1)
print(f"layers: {len(files)} files checked, no include breaks the rule")
PY
