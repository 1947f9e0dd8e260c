#!/usr/bin/python3
"""Checks the status-bar recipes without running a bar.

    recipes_test.py SOURCE_DIR

- docs/status-bars.md, the README and the man page carry the same recipes,
  word for word
  (each marked "recipe: NAME": an HTML comment before the fenced block in the
  Markdown, a roff comment before the .EX block in the man page);
- the waybar module's keys are ones that waybar(5) and waybar-custom(5)
  document, with values of the documented types; its icons are keyed by the
  three states of `dovi print -j`, whose JSON it is told to expect;
- the waybar style names the module's id and two of its states;
- the waybar line that hides the module drops the line of the state "none"
  and passes the other two unchanged;
- the i3blocks block's keys are ones that i3blocks(1) documents;
- the refresh line signals the number that the waybar module listens to;
- every dovi command in the recipes is a valid mode with a valid option.

The bars themselves run in bars_test.sh.
"""
import configparser
import gzip
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

SRC = sys.argv[1]
failures = []


def fail(message):
    failures.append(message)


def markdown_recipes(path):
    text = open(path, encoding="utf-8").read()
    pattern = re.compile(r"<!-- recipe: (\S+) -->\n```[a-z]*\n(.*?)```\n", re.S)
    return {name: body for name, body in pattern.findall(text)}


ROFF_ESCAPES = {r"\-": "-", r"\e": "\\", r"\&": "", r"\(dq": '"', r"\(aq": "'"}
ROFF_ESCAPE = r"\\\((?:dq|aq)|\\[-e&]"


def unroff(line, name):
    """The text of a line of an .EX block; only the escapes above are allowed."""
    out = re.sub(ROFF_ESCAPE, lambda m: ROFF_ESCAPES[m.group(0)], line)
    rest = re.sub(ROFF_ESCAPE, "", line)
    if "\\" in rest:
        fail(f"man page recipe {name}: escape not understood here: {line!r}")
    return out


def man_recipes(path):
    lines = open(path, encoding="utf-8").read().split("\n")
    recipes = {}
    for i, line in enumerate(lines):
        m = re.fullmatch(r'\.\\" recipe: (\S+)', line)
        if not m:
            continue
        name = m.group(1)
        try:
            start = lines.index(".EX", i) + 1
            end = lines.index(".EE", start)
        except ValueError:
            fail(f"man page recipe {name}: no .EX/.EE block after its marker")
            continue
        recipes[name] = "".join(unroff(l, name) + "\n" for l in lines[start:end])
    return recipes


def man_text(path):
    with gzip.open(path, "rt", encoding="utf-8") as f:
        return f.read()


def waybar_documented_keys(path):
    """key -> documented type, from the scdoc-made man page."""
    text = man_text(path)
    return dict(re.findall(r"\\fB([a-z][a-z0-9-]*)\\fR:? *\n\.br\n\s*typeof: (\w+)", text))


TYPE_CHECKS = {
    "string": lambda v: isinstance(v, str),
    "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
    "bool": lambda v: isinstance(v, bool),
    "array": lambda v: isinstance(v, list),
    "object": lambda v: isinstance(v, dict),
}


def check_dovi_command(where, command):
    """Every "dovi ..." in a shell command line is a valid invocation."""
    words = shlex.split(command.replace("&&", " ; ").replace("|", " ; "))
    found = False
    for i, word in enumerate(words):
        if word != "dovi":
            continue
        found = True
        args = []
        for w in words[i + 1:]:
            if w.endswith(";") or w == ";":
                if w != ";":
                    args.append(w[:-1])
                break
            args.append(w)
        ok = (args in (["print"], ["print", "-i"], ["print", "-l"], ["print", "-j"], ["notify"]))
        if not ok:
            fail(f"{where}: 'dovi {' '.join(args)}' is not one of the documented uses")
    if not found:
        fail(f"{where}: no dovi command in {command!r}")


md = markdown_recipes(f"{SRC}/docs/status-bars.md")
man = man_recipes(f"{SRC}/docs/dovi.1")
expected = {"waybar", "waybar-refresh", "waybar-style", "waybar-hide", "polybar", "i3blocks",
            "dwmblocks", "cron"}
# The README leaves the hiding variant to docs/status-bars.md.
expected_readme = expected - {"waybar-hide"}
if set(md) != expected:
    fail(f"docs/status-bars.md has the recipes {sorted(md)}, expected {sorted(expected)}")
for name in sorted(set(md) | set(man)):
    if name not in man:
        fail(f"recipe {name} is in docs/status-bars.md but not in the man page")
    elif name not in md:
        fail(f"recipe {name} is in the man page but not in docs/status-bars.md")
    elif md[name] != man[name]:
        fail(f"recipe {name} differs:\n  status-bars.md: {md[name]!r}\n  man page:       {man[name]!r}")

# The README carries the same recipes as docs/status-bars.md.
readme = markdown_recipes(f"{SRC}/README.md")
if set(readme) != expected_readme:
    fail(f"README.md has the recipes {sorted(readme)}, expected {sorted(expected_readme)}")
for name in sorted(set(readme) & set(md)):
    if readme[name] != md[name]:
        fail(f"recipe {name} differs:\n  README.md:      {readme[name]!r}\n  status-bars.md: {md[name]!r}")

def json_recipe(name):
    """The recipe `name` of docs/status-bars.md parsed as JSON; {} when it is not JSON."""
    try:
        return json.loads(md.get(name, ""))
    except json.JSONDecodeError as error:
        fail(f"{name} recipe is not valid JSON: {error}")
        return {}


# waybar: JSON (the recipe has no comments, so plain JSON parses it).
waybar = json_recipe("waybar")
bar_keys = waybar_documented_keys("/usr/share/man/man5/waybar.5.gz")
custom_keys = waybar_documented_keys("/usr/share/man/man5/waybar-custom.5.gz")
if not bar_keys or not custom_keys:
    fail("no keys read from waybar(5) or waybar-custom(5); is waybar installed?")
# The states of `dovi print -j`, its "alt" and "class".
STATES = {"updates", "none", "error"}
signal = None
module_key = module_id = None
for key, value in waybar.items():
    if key.startswith("custom/"):
        for k, v in value.items():
            if k not in custom_keys:
                fail(f"waybar {key}: key {k!r} is not in waybar-custom(5)")
            elif k == "format-icons" and isinstance(v, dict):
                # waybar-custom(5) names the array by percentage only; the
                # module also picks from an object by "alt", which the run in
                # bars_test.sh shows.
                if set(v) != STATES or not all(isinstance(i, str) and i for i in v.values()):
                    fail(f"waybar {key}: format-icons {v!r} is not one icon per state {sorted(STATES)}")
            elif not TYPE_CHECKS.get(custom_keys[k], lambda v: False)(v):
                fail(f"waybar {key}: {k} is {v!r}, waybar-custom(5) says {custom_keys[k]}")
        for k in ("exec", "on-click"):
            if k in value:
                check_dovi_command(f"waybar {key} {k}", value[k])
        if value.get("exec") != "dovi print -j" or value.get("return-type") != "json":
            fail(f"waybar {key}: not 'dovi print -j' with return-type json")
        if "{icon}" not in value.get("format", "") or "{}" not in value.get("format", ""):
            fail(f"waybar {key}: the format shows no {{icon}} and {{}}")
        signal = value.get("signal")
        module_key, module_id = key, key.replace("/", "-")
    elif key not in bar_keys:
        fail(f"waybar: key {key!r} is not in waybar(5)")
    elif key.startswith("modules-"):
        for module in value:
            if module not in waybar:
                fail(f"waybar: module {module} is listed but not defined")
if signal is None:
    fail("waybar: the custom module has no signal")
refresh = md.get("waybar-refresh", "").strip()
if refresh != f"prt-get sysup; pkill -RTMIN+{signal} waybar":
    fail(f"waybar refresh line {refresh!r} does not send SIGRTMIN+{signal} after prt-get sysup")

# The style: a rule for the module's id with each state that asks for
# attention; whether waybar applies it is seen in bars_test.sh.
selectors = re.findall(r"^([^\s{}][^{}\n]*?)\s*\{", md.get("waybar-style", ""), re.M)
want_selectors = [f"#{module_id}.updates", f"#{module_id}.error"]
if selectors != want_selectors:
    fail(f"waybar style: selectors {selectors}, expected {want_selectors}")

# The hiding line: replaces the module's exec alone; run by sh against lines
# in the form `dovi print -j` writes, it passes the states "updates" and
# "error" unchanged and drops "none", also when the tooltip holds the pattern.
hide = json_recipe("waybar-hide")
if list(hide) != [module_key] or list(hide[module_key]) != ["exec"]:
    fail(f"waybar-hide: {hide!r} is not the exec of the module {module_key} alone")
else:
    hide_exec = hide[module_key]["exec"]
    check_dovi_command("waybar-hide exec", hide_exec)
    tooltip = json.dumps('<tt>"class":"none"</tt>')
    with tempfile.TemporaryDirectory() as bin_dir:
        for state in sorted(STATES):
            text = "0" if state != "updates" else "3"
            line = f'{{"text":"{text}","alt":"{state}","class":"{state}","tooltip":{tooltip}}}\n'
            with open(f"{bin_dir}/dovi", "w") as stub:
                stub.write(f"#!/bin/sh\nprintf '%s' {shlex.quote(line)}\n")
            os.chmod(f"{bin_dir}/dovi", 0o755)
            env = dict(os.environ, PATH=f"{bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}")
            got = subprocess.run(["sh", "-c", hide_exec], env=env, capture_output=True, text=True).stdout
            want = "" if state == "none" else line
            if got != want:
                fail(f"waybar-hide: for the state {state} it gave {got!r}, expected {want!r}")

# i3blocks: INI with keys from i3blocks(1): the i3bar properties listed there
# and the keys specific to i3blocks.
i3blocks_man = man_text("/usr/share/man/man1/i3blocks.1.gz")
i3blocks_keys = set(re.findall(r"\\f\[C\]([a-z_]+)\\f\[\]", i3blocks_man))
if not {"command", "interval", "signal"} <= i3blocks_keys:
    fail("i3blocks(1) does not list command, interval and signal; is i3blocks installed?")
blocks = configparser.ConfigParser(interpolation=None)
blocks.optionxform = str
try:
    blocks.read_string(md.get("i3blocks", ""))
except configparser.Error as error:
    fail(f"i3blocks recipe does not parse: {error}")
for section in blocks.sections():
    for k, v in blocks[section].items():
        if k not in i3blocks_keys:
            fail(f"i3blocks [{section}]: key {k!r} is not in i3blocks(1)")
    check_dovi_command(f"i3blocks [{section}] command", blocks[section].get("command", ""))
    if not re.fullmatch(r"[1-9][0-9]*", blocks[section].get("signal", "")):
        fail(f"i3blocks [{section}]: signal must be a number from 1")

# polybar: the file parses as INI and names the script module; what polybar
# makes of it is seen when bars_test.sh runs it.
poly = configparser.ConfigParser(interpolation=None)
try:
    poly.read_string(md.get("polybar", ""))
    module = poly["module/ports"]
    if module.get("type") != "custom/script":
        fail("polybar: [module/ports] is not of type custom/script")
    check_dovi_command("polybar exec", module.get("exec", ""))
    check_dovi_command("polybar click-left", module.get("click-left", ""))
except (configparser.Error, KeyError) as error:
    fail(f"polybar recipe: {error!r}")

# cron: five time fields, then a shell command.
cron = md.get("cron", "").strip().split(None, 5)
if len(cron) != 6:
    fail("cron recipe: not five time fields and a command")
else:
    for field in cron[:5]:
        if not re.fullmatch(r"[0-9*/,-]+", field):
            fail(f"cron recipe: {field!r} is not a time field")
    if "%" in cron[5]:
        fail("cron recipe: a % in a crontab command ends the command")
    check_dovi_command("cron", cron[5])

for message in failures:
    print("FAIL:", message)
if failures:
    sys.exit(1)
print(f"{len(md)} recipes agree between docs/status-bars.md and the man page; "
      "waybar and i3blocks keys are documented ones")
