#!/usr/bin/python3
"""Checks the status-bar recipes without running a bar.

    recipes_test.py SOURCE_DIR

- docs/status-bars.md, the README and the man page carry the same recipes,
  word for word
  (each marked "recipe: NAME": an HTML comment before the fenced block in the
  Markdown, a roff comment before the .EX block in the man page);
- the waybar modules' keys are ones that waybar(5) and waybar-custom(5)
  document, with values of the documented types; their icons are keyed by the
  three states of the JSON line, which they are told to expect; the polling
  module runs `dovi print -j` on an interval and a signal, the live one
  `dovi watch -j` with neither, so that waybar keeps it running;
- the waybar style names the module's id and two of its states;
- the waybar line that hides the module drops the line of the state "none"
  and passes the other two unchanged;
- the i3blocks blocks' keys are ones that i3blocks(1) documents; the
  polling block has a signal, the live one runs `dovi watch -i` with
  interval=persist;
- the live polybar module runs `dovi watch -i` with tail = true and no
  interval;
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
        ok = (args in (["print"], ["print", "-i"], ["print", "-l"], ["print", "-j"], ["notify"],
                       ["watch"], ["watch", "-i"], ["watch", "-j"], ["watch", "--notify"]))
        if not ok:
            fail(f"{where}: 'dovi {' '.join(args)}' is not one of the documented uses")
    if not found:
        fail(f"{where}: no dovi command in {command!r}")


md = markdown_recipes(f"{SRC}/docs/status-bars.md")
man = man_recipes(f"{SRC}/docs/dovi.1")
expected = {"waybar", "waybar-watch", "waybar-refresh", "waybar-style", "waybar-hide", "polybar",
            "polybar-watch", "i3blocks", "i3blocks-watch", "dwmblocks", "cron", "notify-xinitrc",
            "notify-sway"}
# The README leaves the hiding variant and the session's notification to
# docs/status-bars.md.
expected_readme = expected - {"waybar-hide", "notify-xinitrc", "notify-sway"}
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


# waybar: JSON (the recipes have no comments, so plain JSON parses them).
bar_keys = waybar_documented_keys("/usr/share/man/man5/waybar.5.gz")
custom_keys = waybar_documented_keys("/usr/share/man/man5/waybar-custom.5.gz")
if not bar_keys or not custom_keys:
    fail("no keys read from waybar(5) or waybar-custom(5); is waybar installed?")
# The states of the JSON line, its "alt" and "class".
STATES = {"updates", "none", "error"}


def check_waybar(name, command):
    """The recipe `name`: a bar with one custom module that runs `command`
    with return-type json; gives the module's key and its settings."""
    waybar = json_recipe(name)
    module_key, module = None, {}
    for key, value in waybar.items():
        if key.startswith("custom/"):
            for k, v in value.items():
                if k not in custom_keys:
                    fail(f"{name} {key}: key {k!r} is not in waybar-custom(5)")
                elif k == "format-icons" and isinstance(v, dict):
                    # waybar-custom(5) names the array by percentage only; the
                    # module also picks from an object by "alt", which the run
                    # in bars_test.sh shows.
                    if set(v) != STATES or not all(isinstance(i, str) and i for i in v.values()):
                        fail(f"{name} {key}: format-icons {v!r} is not one icon per state {sorted(STATES)}")
                elif not TYPE_CHECKS.get(custom_keys[k], lambda v: False)(v):
                    fail(f"{name} {key}: {k} is {v!r}, waybar-custom(5) says {custom_keys[k]}")
            for k in ("exec", "on-click"):
                if k in value:
                    check_dovi_command(f"{name} {key} {k}", value[k])
            if value.get("exec") != command or value.get("return-type") != "json":
                fail(f"{name} {key}: not '{command}' with return-type json")
            if "{icon}" not in value.get("format", "") or "{}" not in value.get("format", ""):
                fail(f"{name} {key}: the format shows no {{icon}} and {{}}")
            module_key, module = key, value
        elif key not in bar_keys:
            fail(f"{name}: key {key!r} is not in waybar(5)")
        elif key.startswith("modules-"):
            for listed in value:
                if listed not in waybar:
                    fail(f"{name}: module {listed} is listed but not defined")
    if module_key is None:
        fail(f"{name}: no custom module")
    return module_key, module


module_key, module = check_waybar("waybar", "dovi print -j")
module_id = module_key.replace("/", "-") if module_key else None
signal = module.get("signal")
if signal is None or "interval" not in module:
    fail("waybar: the polling module has no interval or no signal")
# waybar keeps a command running, and reads each of its lines, only when
# the module has no interval; a signal would only start a second one.
live_key, live = check_waybar("waybar-watch", "dovi watch -j")
if "interval" in live or "signal" in live:
    fail("waybar-watch: the live module has an interval or a signal")
if live_key != module_key or live.get("format-icons") != module.get("format-icons"):
    fail("waybar-watch: not the module of the polling recipe, with its icons")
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


def ini_recipe(name, **options):
    """The recipe `name` parsed as INI; an empty parser when it does not parse."""
    parser = configparser.ConfigParser(interpolation=None, **options)
    parser.optionxform = str
    try:
        parser.read_string(md.get(name, ""))
    except configparser.Error as error:
        fail(f"{name} recipe does not parse: {error}")
    return parser


def check_i3blocks(name):
    """The blocks of the recipe `name`, each checked against i3blocks(1)."""
    blocks = ini_recipe(name)
    if not blocks.sections():
        fail(f"{name}: no block")
    for section in blocks.sections():
        for k in blocks[section]:
            if k not in i3blocks_keys:
                fail(f"{name} [{section}]: key {k!r} is not in i3blocks(1)")
        check_dovi_command(f"{name} [{section}] command", blocks[section].get("command", ""))
    return [blocks[section] for section in blocks.sections()]


for block in check_i3blocks("i3blocks"):
    if not re.fullmatch(r"[1-9][0-9]*", block.get("signal", "")):
        fail(f"i3blocks [{block.name}]: signal must be a number from 1")
for block in check_i3blocks("i3blocks-watch"):
    if block.get("command") != "dovi watch -i" or block.get("interval") != "persist":
        fail(f"i3blocks-watch [{block.name}]: not 'dovi watch -i' with interval=persist")

# polybar: the files parse as INI and name the script module; what polybar
# makes of them is seen when bars_test.sh runs them.
for name, command in (("polybar", "dovi print -i"), ("polybar-watch", "dovi watch -i")):
    poly = ini_recipe(name)
    module = poly["module/ports"] if poly.has_section("module/ports") else {}
    if module.get("type") != "custom/script":
        fail(f"{name}: [module/ports] is not of type custom/script")
    check_dovi_command(f"{name} exec", module.get("exec", ""))
    check_dovi_command(f"{name} click-left", module.get("click-left", ""))
    if module.get("exec") != command:
        fail(f"{name}: exec is not '{command}'")
    # polybar reads every line of a command that it keeps running (tail),
    # else it runs the command on the interval.
    live = name.endswith("-watch")
    if live != (module.get("tail") == "true") or live == ("interval" in module):
        fail(f"{name}: {'tail = true and no interval' if live else 'an interval and no tail'} expected")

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

# The session's notification: started in the background from ~/.xinitrc,
# with sway's exec; tests/notify runs the first against a notification
# service.
if md.get("notify-xinitrc") != "dovi watch --notify &\n":
    fail(f"notify-xinitrc: {md.get('notify-xinitrc')!r} is not 'dovi watch --notify &'")
sway = md.get("notify-sway", "").split(None, 1)
if len(sway) != 2 or sway[0] != "exec" or sway[1] != "dovi watch --notify\n":
    fail(f"notify-sway: {md.get('notify-sway')!r} is not sway's exec of 'dovi watch --notify'")
for name in ("notify-xinitrc", "notify-sway"):
    check_dovi_command(name, md.get(name, "").rstrip("&\n "))

for message in failures:
    print("FAIL:", message)
if failures:
    sys.exit(1)
print(f"{len(md)} recipes agree between docs/status-bars.md and the man page; "
      "waybar and i3blocks keys are documented ones")
