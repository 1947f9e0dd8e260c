#!/usr/bin/env python3
"""Generates a realistic CRUX system for benchmarking dovi.

    gen_system.py [--seed S] [--packages N] OUTDIR

OUTDIR receives a tree to lay over the root directory:

    OUTDIR/etc/prt-get.conf
    OUTDIR/var/lib/pkg/db
    OUTDIR/usr/ports/{core,opt,xorg,contrib,personal}/<port>/{Pkgfile,.signature}
    OUTDIR/usr/local/ports/mine/<port>/{Pkgfile,.signature}
    OUTDIR/MANIFEST                 what was generated, for the record

The ports tree has about 150 (core), 1200 (opt), 300 (xorg) and 1500
(contrib) ports, searched in that order, then two small personal
collections; the last one lies outside /usr/ports. Pkgfiles have the usual
header comments, name/version/release, a source array and a build function,
1 to 3 KB each. The package database holds N packages in name order, each
with a file list of about 300 paths on average (directories end in "/"),
drawn mostly from core, opt and xorg: most at the port's version, some older
or newer, some in no collection at all. When N exceeds what the collections
hold (N = 4000), every port is installed and the rest are in no collection.

The same seed and N give the same bytes (no third-party modules, no
hash-order dependence). Every file gets a fixed modification time in the
past, so a cache written later is valid for the database.
"""

import argparse
import math
import os
import random
import sys

MTIME = 1_700_000_000  # 2023-11-14, well in the past

COLLECTION_SIZES = [("core", 150), ("opt", 1200), ("xorg", 300), ("contrib", 1500)]
PERSONAL = ("personal", 25)  # /usr/ports/personal
OUTSIDE = ("mine", 15)  # /usr/local/ports/mine

# Real names of the core collection, to give the tree its familiar start.
CORE_NAMES = """
acl attr autoconf automake bash bc binutils bison bzip2 ca-certificates
coreutils cpio curl dash db dcron dhcpcd diffutils e2fsprogs ed elfutils
expat file filesystem findutils flex gawk gcc gdbm gettext git glibc gmp
gnupg gperf grep groff gzip hdparm httpup iana-etc inetutils iproute2
iptables iputils jsoncpp kbd kmod less libarchive libcap libffi libgcrypt
libgpg-error libmpc libnsl libpcre2 libpipeline libtirpc libtool libusb
libuv libxml2 linux-pam lz4 lzip m4 make man-db man-pages meson mpfr
ncurses nettle ninja openssh openssl opt-ports patch pciutils perl pkgconf
pkgutils ports procps prt-get psmisc python3 rc readline rsync samurai sed
shadow sqlite3 sudo sysfsutils sysklogd sysvinit tar tcp_wrappers texinfo
time tzdata usbutils util-linux vim wget which xz zlib zstd
""".split()

SYLLABLES = (
    "ba be bi bo bu ca ce ci co cu da de di do du fa fe fi fo ga ge gi go "
    "ha he hi ho ja je ka ke ki ko la le li lo lu ma me mi mo mu na ne ni no "
    "pa pe pi po pu ra re ri ro ru sa se si so su ta te ti to tu va ve vi vo "
    "wa we wi xa xe ya yo za ze zi zo ar er ir or ur an en in on un al el il "
    "ol ul ix ex ox ax st tr pl gr cr fl br dr sh ch th qu"
).split()

OPT_PREFIXES = ["lib", "python3-", "p5-", "gst-", "qt6-", "font-", "kf6-", "lua-", "rust-"]
XORG_PREFIXES = ["xorg-lib", "xorg-xf86-video-", "xorg-xf86-input-", "xorg-font-", "xorg-x", "xorg-"]
CONTRIB_PREFIXES = ["python3-", "p5-", "lib", "go-", "rust-", "ruby-", "node-", "gtk-", "vim-"]
SUFFIXES = ["", "", "", "", "", "d", "utils", "tools", "-ng", "2", "3", "-git", "-bin", "fs", "ctl"]

HOSTS = [
    "ftp.gnu.org/gnu/$name", "github.com/$name/$name/archive", "download.savannah.gnu.org/releases/$name",
    "www.x.org/releases/individual/lib", "files.pythonhosted.org/packages/source/${name:8:1}/${name#python3-}",
    "cpan.metacpan.org/authors/id/S/SH/SHAY", "downloads.sourceforge.net/project/$name",
    "gitlab.freedesktop.org/$name/$name/-/archive/$version", "download.gnome.org/sources/$name/${version%.*}",
    "dev.gentoo.org/~sam/distfiles/$name", "crux.nu/files", "codeberg.org/$name/$name/archive",
]
MAINTAINERS = [
    "CRUX System Team, core-ports at crux dot nu",
    "CRUX System Team, core-ports at crux dot nu",
    "Tim Biermann, tim at crux dot nu",
    "Danny Rawlins, crux at romster dot me",
    "Juergen Daubert, jue at crux dot nu",
    "Matt Housh, jaeger at crux dot ninja",
    "Fredrik Rinnestam, fredrik at crux dot guru",
    "Thomas Penteker, tek at serverop dot de",
    "Alexandr Savca, alexandr dot savca89 at gmail dot com",
    "John McQuah, jmcquah at disroot dot org",
]
DESCRIPTION_WORDS = (
    "library for tool the a of and to with utilities daemon fast small simple "
    "portable implementation protocol parsing rendering framework server client "
    "bindings toolkit image audio video network file system terminal font "
    "compression decoder encoder manager interface collection extension"
).split()
LANGS = (
    "af ar ast be bg bn bs ca cs cy da de el en_GB eo es et eu fa fi fr ga gl gu "
    "he hi hr hu id is it ja ka kk km kn ko lt lv mk ml mr ms nb nl nn oc pa pl "
    "pt pt_BR ro ru sk sl sq sr sv ta te th tr uk vi zh_CN zh_TW"
).split()


def word(rng, lo=1, hi=3):
    return "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(lo, hi)))


def make_names(rng, count, prefixes, prefix_share, taken):
    names = []
    while len(names) < count:
        base = word(rng) + rng.choice(SUFFIXES)
        if rng.random() < prefix_share:
            base = rng.choice(prefixes) + base
        if rng.random() < 0.05:
            base += "-" + word(rng, 1, 2)
        if base in taken:
            continue
        taken.add(base)
        names.append(base)
    return names


def make_version(rng):
    kind = rng.random()
    if kind < 0.55:
        return "%d.%d.%d" % (rng.randint(0, 12), rng.randint(0, 40), rng.randint(0, 30))
    if kind < 0.80:
        return "%d.%d" % (rng.randint(0, 30), rng.randint(0, 99))
    if kind < 0.88:
        return "%d.%d.%d.%d" % (rng.randint(0, 5), rng.randint(0, 20), rng.randint(0, 9), rng.randint(0, 9))
    if kind < 0.94:
        return "%04d%02d%02d" % (rng.randint(2015, 2024), rng.randint(1, 12), rng.randint(1, 28))
    if kind < 0.97:
        return "%d.%d%s" % (rng.randint(0, 9), rng.randint(0, 9), rng.choice("abcdp"))
    return "%d.%d.%drc%d" % (rng.randint(0, 9), rng.randint(0, 9), rng.randint(0, 9), rng.randint(1, 4))


def make_release(rng):
    r = rng.random()
    return "1" if r < 0.7 else "2" if r < 0.9 else str(rng.randint(3, 6))


def older_version(rng, version):
    """A different version text that looks older (a lower last number)."""
    parts = version.split(".")
    for i in range(len(parts) - 1, -1, -1):
        digits = "".join(c for c in parts[i] if c.isdigit())
        if digits and int(digits) > 0:
            parts[i] = str(int(digits) - rng.randint(1, min(3, int(digits))))
            older = ".".join(parts)
            if older != version:
                return older
    return version + ".pre"


def newer_version(rng, version):
    parts = version.split(".")
    digits = "".join(c for c in parts[-1] if c.isdigit()) or "0"
    parts[-1] = str(int(digits) + rng.randint(1, 3))
    newer = ".".join(parts)
    return newer if newer != version else version + ".1"


# --- Pkgfiles ---------------------------------------------------------------

def build_lines(rng, name):
    style = rng.choice(["autotools", "autotools", "meson", "meson", "cmake", "python", "perl", "make"])
    if name.startswith("python3-"):
        style = "python"
    elif name.startswith("p5-"):
        style = "perl"
    lines = []
    if style == "autotools":
        lines += ["\tcd $name-$version", ""]
        opts = ["--prefix=/usr", "--sysconfdir=/etc", "--localstatedir=/var", "--mandir=/usr/share/man",
                "--disable-nls", "--disable-static", "--enable-shared", "--without-docs",
                "--disable-gtk-doc", "--enable-threads=posix", "--with-pic", "--disable-dependency-tracking"]
        rng.shuffle(opts)
        chosen = ["--prefix=/usr"] + [o for o in opts if o != "--prefix=/usr"][: rng.randint(2, 8)]
        lines.append("\t./configure " + chosen[0] + " \\")
        for i, opt in enumerate(chosen[1:]):
            lines.append("\t\t" + opt + (" \\" if i < len(chosen) - 2 else ""))
        lines += ["", "\tmake", "\tmake DESTDIR=$PKG install"]
    elif style == "meson":
        opts = ["--prefix=/usr", "--buildtype=plain", "--wrap-mode nodownload", "-D b_lto=true",
                "-D b_pie=true", "-D tests=false", "-D docs=disabled", "-D introspection=disabled",
                "-D man=false", "-D examples=false", "-D default_library=shared"]
        chosen = opts[:3] + rng.sample(opts[3:], rng.randint(2, 6))
        lines.append("\tmeson setup build $name-$version \\")
        for i, opt in enumerate(chosen):
            lines.append("\t\t" + opt + (" \\" if i < len(chosen) - 1 else ""))
        lines += ["", "\tmeson compile -C build -j ${JOBS:-1}", "\tDESTDIR=$PKG meson install -C build"]
    elif style == "cmake":
        opts = ["-D CMAKE_INSTALL_PREFIX=/usr", "-D CMAKE_INSTALL_LIBDIR=lib",
                "-D CMAKE_BUILD_TYPE=Release", '-D CMAKE_C_FLAGS_RELEASE="$CFLAGS"',
                '-D CMAKE_CXX_FLAGS_RELEASE="$CXXFLAGS"', "-D BUILD_TESTING=OFF",
                "-D BUILD_SHARED_LIBS=ON", "-Wno-dev"]
        chosen = opts[:3] + rng.sample(opts[3:], rng.randint(2, 5))
        lines.append("\tcmake -S $name-$version -B build -G Ninja \\")
        for i, opt in enumerate(chosen):
            lines.append("\t\t" + opt + (" \\" if i < len(chosen) - 1 else ""))
        lines += ["", "\tcmake --build build", "\tDESTDIR=$PKG cmake --install build"]
    elif style == "python":
        lines += ["\tcd ${name#python3-}-$version", "",
                  "\t/usr/bin/python3 -m build --wheel --skip-dependency-check --no-isolation",
                  "\t/usr/bin/python3 -m installer --compile-bytecode 2 --destdir=$PKG dist/*.whl"]
    elif style == "perl":
        lines += ["\tcd ${name#p5-}-$version", "", "\tperl Makefile.PL", '\tmake OPTIMIZE="$CFLAGS"',
                  "\tmake DESTDIR=$PKG install", "",
                  "\tfind $PKG \\( -name perllocal.pod -o -name .packlist \\) -delete"]
    else:
        lines += ["\tcd $name-$version", "", '\tmake CFLAGS="$CFLAGS" PREFIX=/usr',
                  "\tmake PREFIX=/usr MANPREFIX=/usr/share/man DESTDIR=$PKG install"]
    return lines


EXTRA_LINES = [
    "\trm -r $PKG/usr/share/doc",
    "\trm -rf $PKG/usr/share/info $PKG/usr/share/gtk-doc",
    "\tfind $PKG -name '*.la' -delete",
    "\tinstall -d $PKG/etc/rc.d",
    "\tinstall -m 0755 $SRC/$name.rc $PKG/etc/rc.d/$name",
    "\tinstall -Dm644 $SRC/$name.conf $PKG/etc/$name.conf",
    "\tsed -i 's|/usr/local|/usr|g' Makefile config.mk",
    "\tsed -e '/^CFLAGS/s/-O2//' -i src/Makefile.in",
    "\tpatch -Np1 -i $SRC/$name-$version-gcc14.patch",
    "\tpatch -p1 -i $SRC/fix-musl-build.patch",
    "\texport CFLAGS+=' -fcommon -Wno-error=implicit-function-declaration'",
    "\tprt-get isinst gtk-doc || PKGMK_DOC='-D gtk_doc=false'",
    "\t[ -e '/usr/bin/ninja' ] && PKGMK_CMAKE_GEN='-G Ninja'",
    "\tln -s $name $PKG/usr/bin/${name}ctl",
    "\tinstall -Dm 0644 -t $PKG/usr/share/man/man1 doc/$name.1",
    "\tmv $PKG/usr/share/$name/examples $PKG/usr/share/$name/samples",
    "\trmdir $PKG/usr/share/locale 2>/dev/null || true",
    "\tfind $PKG/usr/share/locale -mindepth 1 -maxdepth 1 ! -name 'de' ! -name 'fr' -exec rm -r {} +",
    "\tchmod -R u+w,go-w $PKG",
    "\ttouch $PKG/var/log/$name.log",
]


def pkgfile_text(rng, name, version, release, deps):
    desc = " ".join(rng.choice(DESCRIPTION_WORDS) for _ in range(rng.randint(3, 9))).capitalize()
    host = rng.choice(HOSTS)
    lines = [
        "# Description: " + desc,
        "# URL:         https://" + host.split("/")[0] + "/" + name + "/",
        "# Maintainer:  " + rng.choice(MAINTAINERS),
        "# Depends on:  " + " ".join(deps),
    ]
    if rng.random() < 0.3:
        lines.append("# Optional:    " + " ".join(rng.choice(deps + ["gtk3", "qt6-base", "cups"])
                                             for _ in range(rng.randint(1, 3))))
    lines += ["", "name=" + name, "version=" + version, "release=" + release]
    sources = ["https://%s/$name-$version.tar.%s" % (host, rng.choice(["gz", "xz", "bz2", "zst"]))]
    for _ in range(rng.choice([0, 0, 0, 1, 1, 2, 3])):
        extra = rng.choice(["$name.rc", "$name.conf", "fix-musl-build.patch",
                            "$name-$version-gcc14.patch", "%s.patch" % word(rng)])
        if extra not in sources:
            sources.append(extra)
    lines.append("source=(" + sources[0])
    for s in sources[1:]:
        lines.append("\t" + s)
    lines[-1] += ")"
    if rng.random() < 0.1:
        lines.append("renames=(%s SKIP)" % " ".join("SKIP" for _ in sources[1:]) if len(sources) > 1
                     else "renames=(%s-$version.tar.gz)" % name)
    lines += ["", "build() {"]
    body = build_lines(rng, name)
    target = rng.randint(1024, 3072)
    extras = list(EXTRA_LINES)
    rng.shuffle(extras)
    text = "\n".join(lines + body + ["}"]) + "\n"
    while len(text) < target:
        if extras:
            line = extras.pop()
        else:  # long ports carry more of the same
            line = "\tinstall -Dm644 %s/%s.%s $PKG/usr/share/%s/%s.%s" % (
                word(rng), word(rng), rng.choice(["conf", "xml", "svg", "json"]), name, word(rng),
                rng.choice(["conf", "xml", "svg", "json"]))
        if len(text) + len(line) + 1 > 3072:
            break
        body.insert(rng.randint(1, len(body)), line)
        text = "\n".join(lines + body + ["}"]) + "\n"
    return text


# --- package database ---------------------------------------------------------

def file_list(rng, name, count):
    """About `count` sorted paths, with every parent directory listed."""
    files = set()
    lib = name[3:] if name.startswith("lib") else name
    mods = [word(rng, 2, 4) for _ in range(rng.randint(1, 6))]
    subs = [word(rng, 2, 4) for _ in range(rng.randint(1, 4))]
    generators = []

    def bins():
        files.add("usr/bin/" + (name if rng.random() < 0.3 else name + "-" + word(rng)))

    def libs():
        stem = "usr/lib/lib%s%s.so" % (lib, rng.choice(["", "-" + word(rng, 1, 2)]))
        files.update([stem, stem + ".1", stem + ".1.%d.%d" % (rng.randint(0, 30), rng.randint(0, 9))])
        files.add("usr/lib/pkgconfig/%s.pc" % lib)

    def headers():
        files.add("usr/include/%s/%s%s_%s.h" % (lib, rng.choice(mods) + "/" if rng.random() < 0.4 else "",
                                                word(rng, 2, 4), word(rng, 2, 4)))

    def man():
        sec = rng.choice("13358")
        files.add("usr/share/man/man%s/%s%s.%s.gz" % (sec, lib + "_" if sec == "3" else "",
                                                       word(rng, 3, 6), sec))

    def locale():
        files.add("usr/share/locale/%s/LC_MESSAGES/%s.mo" % (rng.choice(LANGS), name))

    def python():
        pkg = name[8:] if name.startswith("python3-") else rng.choice(mods)
        sub = "/" + rng.choice(mods) if rng.random() < 0.5 else ""
        mod = word(rng, 2, 4)
        base = "usr/lib/python3.12/site-packages/%s%s" % (pkg, sub)
        files.add("%s/%s.py" % (base, mod))
        for opt in ("", ".opt-1", ".opt-2"):
            files.add("%s/__pycache__/%s.cpython-312%s.pyc" % (base, mod, opt))

    def perl():
        files.add("usr/lib/perl5/site_perl/5.40/%s/%s.pm" % (rng.choice(mods).capitalize(),
                                                           word(rng, 2, 4).capitalize()))

    def icons():
        size = rng.choice(["16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256", "scalable"])
        files.add("usr/share/icons/hicolor/%s/%s/%s.%s" % (
            size, rng.choice(["apps", "actions", "mimetypes", "status"]), word(rng, 2, 5),
            "svg" if size == "scalable" else "png"))

    def data():
        files.add("usr/share/%s/%s/%s%s.%s" % (name, rng.choice(mods), rng.choice(subs) + "/" if rng.random() < 0.5 else "",
                                               word(rng, 3, 6), rng.choice(["xml", "conf", "dat", "json", "lua", "css", "ui"])))

    def modules():
        files.add("usr/lib/%s/%s/%s/%s-%s.%s" % (name, rng.choice(mods), rng.choice(subs), word(rng, 2, 4),
                                                word(rng, 2, 4), rng.choice(["so", "py", "js", "lua", "typelib"])))

    def etc():
        files.add(rng.choice(["etc/%s.conf" % name, "etc/rc.d/%s" % name, "etc/%s/%s.conf" % (name, rng.choice(mods))]))

    if name.startswith("python3-"):
        generators = [python] * 12 + [bins, data]
    elif name.startswith("p5-"):
        generators = [perl] * 8 + [man] * 4
    else:
        weights = [(bins, 3), (libs, 1), (headers, 6), (man, 4), (locale, 3), (python, 3),
                   (icons, 2), (data, 6), (modules, 7), (etc, 1)]
        for gen, weight in weights:
            if gen in (python, locale, icons) and rng.random() < 0.6:
                continue
            generators += [gen] * weight
        if not generators:
            generators = [bins, man]
    stall = 0
    while len(files) < count and stall < 200:
        before = len(files)
        rng.choice(generators)()
        stall = stall + 1 if len(files) == before else 0
    paths = set(files)
    for path in files:
        parts = path.split("/")
        for i in range(1, len(parts)):
            paths.add("/".join(parts[:i]) + "/")
    return sorted(paths)


def file_count(rng):
    # Log-normal: many small packages, a few huge ones. With the parent
    # directories added, a package lists about 300 paths on average.
    sigma = 1.1
    mu = math.log(238) - sigma * sigma / 2
    return max(3, min(12000, int(rng.lognormvariate(mu, sigma))))


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode("utf-8") if isinstance(data, str) else data)
    os.utime(path, (MTIME, MTIME))


PRT_GET_CONF = """\
###
### /etc/prt-get.conf: prt-get configuration file
### see also man prt-get.conf
###

### ports directories
# prtdir <directory>[:<port1>[,<port2>,...]]
#
# The first directory that holds a port wins.
prtdir /usr/ports/core
prtdir /usr/ports/opt
prtdir /usr/ports/xorg
prtdir /usr/ports/contrib

# personal collections
prtdir /usr/ports/personal
prtdir /usr/local/ports/mine

### log options:
# writelog enabled        # (enabled|disabled)
# logmode  overwrite      # (append|overwrite)
# rmlog_on_success no     # (yes|no)
# logfile  /var/log/pkgbuild/%n.log

### readme options
# readme verbose          # (verbose|compact|disabled)

### run scripts
runscripts yes            # (yes|no)

### prefer higher versions when comparing
# preferhigher no         # (yes|no)

### use regular expressions in search
# useregex no             # (yes|no)
"""


def generate(seed, n, out):
    rng = random.Random(seed)
    taken = set(CORE_NAMES)
    collections = []  # (name, directory, [port names])
    core = list(CORE_NAMES) + make_names(rng, COLLECTION_SIZES[0][1] - len(CORE_NAMES), ["lib"], 0.3, taken)
    collections.append(("core", "usr/ports/core", sorted(core)))
    collections.append(("opt", "usr/ports/opt", sorted(make_names(rng, 1200, OPT_PREFIXES, 0.45, taken))))
    collections.append(("xorg", "usr/ports/xorg", sorted(make_names(rng, 300, XORG_PREFIXES, 1.0, taken))))
    collections.append(("contrib", "usr/ports/contrib", sorted(make_names(rng, 1500, CONTRIB_PREFIXES, 0.5, taken))))
    # Personal collections: mostly their own ports, a few that shadow opt ports.
    for (cname, size), directory in ((PERSONAL, "usr/ports/personal"), (OUTSIDE, "usr/local/ports/mine")):
        own = make_names(rng, size - 3, ["my-", ""], 0.3, taken)
        shadows = rng.sample(collections[1][2], 3)
        collections.append((cname, directory, sorted(own + shadows)))

    # Ports and their versions; the first collection that holds a name wins.
    port_version = {}  # name -> version-release of the winning port
    port_home = {}
    for cname, directory, names in collections:
        for name in names:
            version, release = make_version(rng), make_release(rng)
            deps = sorted(set(rng.choice(core) for _ in range(rng.randint(0, 6))))
            write_file(os.path.join(out, directory, name, "Pkgfile"),
                       pkgfile_text(rng, name, version, release, deps))
            write_file(os.path.join(out, directory, name, ".signature"),
                       "untrusted comment: verify with /etc/ports/%s.pub\nRWS%s\nSHA256 (Pkgfile) = %064x\n"
                       % (cname, "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
                                         for _ in range(88)), rng.getrandbits(256)))
            os.utime(os.path.join(out, directory, name), (MTIME, MTIME))
            if name not in port_version:
                port_version[name] = version + "-" + release
                port_home[name] = cname
        os.utime(os.path.join(out, directory), (MTIME, MTIME))

    # Installed packages: shares of core, opt, xorg, contrib; overflow moves on.
    by_collection = {c: [n for n in names if port_home[n] == c] for c, _, names in collections}
    none_count = round(0.03 * n)
    personal_count = min(len(by_collection["personal"]) + len(by_collection["mine"]), round(0.01 * n))
    rest = n - none_count - personal_count
    shares = [("core", 0.45), ("opt", 0.38), ("xorg", 0.12), ("contrib", 0.05)]
    chosen = []
    overflow = 0
    for i, (cname, share) in enumerate(shares):
        want = round(rest * share) + overflow if i < len(shares) - 1 else rest - len(chosen)
        have = by_collection[cname]
        take = min(want, len(have))
        overflow = want - take
        chosen += rng.sample(have, take)
    none_count += n - personal_count - len(chosen) - none_count
    personal = by_collection["personal"] + by_collection["mine"]
    chosen += rng.sample(personal, personal_count)
    orphans = make_names(rng, none_count, ["lib", "python3-", "p5-"], 0.4, taken)

    differing = 0
    records = []
    for name in chosen:
        r = rng.random()
        version = port_version[name]
        if r < 0.85:
            installed = version
        elif r < 0.95:
            v, rel = version.rsplit("-", 1)
            installed = older_version(rng, v) + "-" + rel
        elif r < 0.98:
            v, rel = version.rsplit("-", 1)
            installed = v + "-" + (str(int(rel) - 1) if int(rel) > 1 else str(int(rel) + 1))
        else:
            v, rel = version.rsplit("-", 1)
            installed = newer_version(rng, v) + "-" + rel
        differing += installed != version
        records.append((name, installed))
    for name in orphans:
        records.append((name, make_version(rng) + "-" + make_release(rng)))
        differing += 1
    records.sort()

    db_parts = []
    total_paths = 0
    for name, installed in records:
        paths = file_list(rng, name, file_count(rng))
        total_paths += len(paths)
        db_parts.append(name + "\n" + installed + "\n" + "\n".join(paths) + "\n\n")
    db = "".join(db_parts)
    write_file(os.path.join(out, "var/lib/pkg/db"), db)
    write_file(os.path.join(out, "etc/prt-get.conf"), PRT_GET_CONF)
    for d in ("var/lib/pkg", "var/lib", "etc", "usr/ports", "usr/local/ports", "usr/local"):
        os.utime(os.path.join(out, d), (MTIME, MTIME))

    manifest = {
        "seed": seed,
        "packages": len(records),
        "expected_count": differing,
        "database_bytes": len(db.encode("utf-8")),
        "database_paths": total_paths,
        "ports": {c: len(names) for c, _, names in collections},
        "installed_from": {c: sum(1 for name in chosen if port_home[name] == c) for c, _, _ in collections},
        "installed_in_no_collection": len(orphans),
    }
    with open(os.path.join(out, "MANIFEST"), "w") as f:
        for key, value in manifest.items():
            f.write("%s: %s\n" % (key, value))
    return manifest


def main():
    parser = argparse.ArgumentParser(description="Generate a realistic CRUX system tree.")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--packages", "-n", type=int, default=1000)
    parser.add_argument("outdir")
    args = parser.parse_args()
    if os.path.exists(args.outdir) and os.listdir(args.outdir):
        sys.exit("gen_system: %s exists and is not empty" % args.outdir)
    manifest = generate(args.seed, args.packages, args.outdir)
    for key, value in manifest.items():
        print("%s: %s" % (key, value))


if __name__ == "__main__":
    main()
