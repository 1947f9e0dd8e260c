// A randomized test of `dovi watch`. Each run lays a random system over the
// real paths (a few collections, ports, installed packages and a
// prt-get.conf), starts the watch on it (plain, -i or -j, as root or as
// nobody), and then makes a random sequence of changes through a shell in
// the same namespace: the kinds package and ports tools make, and hostile
// ones (modes taken away and given back, links whose targets move, mounts
// over a collection). After each change the watch's last line, once it has
// settled, must equal what a fresh `dovi print` with the same option, run
// as the same user, prints, within the settle time.
//
// A step is a shell command chosen from what the tree holds at that moment,
// so that a sequence replays as it was made and can be typed by hand. On a
// mismatch the test prints the seed, the system and the shortest failing
// sequence it finds: it replays the sequence from a fresh system with steps
// dropped for as long as it still fails. It needs root, which the watch
// leaves in some runs.
//
// Knobs, environment variables read by this test (unset, they give the
// fixed configuration CI runs):
//   DOVI_WATCH_SEED=N    the first run's seed (default 1); run r has N+r
//   DOVI_WATCH_RUNS=N    the number of runs, each on a fresh system (default 5)
//   DOVI_WATCH_STEPS=N   the changes of each run (default 12)
//   DOVI_WATCH_KINDS=K   the kinds of change, comma-separated, or "all"
//                        (default: kCiKinds). The kinds:
//       db               pkgadd, pkgadd -u and pkgrm: the database replaced
//                        by a rename, or written in place
//       pkgfile          a Pkgfile edited in place, replaced by a rename, sed -i
//       port             a port directory added or removed, a Pkgfile
//                        created or deleted
//       collection       a collection created, removed, renamed away and back
//       conf             prt-get.conf rewritten in place or by a rename,
//                        deleted, created
//       chmod            a collection, /usr/ports, /var/lib/pkg or a port
//                        directory closed (mode 000, 700 or 744), or a
//                        Pkgfile (000 or 600), and opened again
//       chmod-search     a directory left to be passed through but not read
//                        (mode 711) and opened again. Not in CI: inotify
//                        cannot watch such a directory for another user, so
//                        a database replaced or a port directory added in it
//                        is not seen while the mode lasts
//       collection-link  a collection made a link, its target moved away and
//                        back, the link re-pointed or made a directory again
//       port-link        the same for a port directory
//       tree-link        the same for /usr/ports
//       pkgfile-link     a Pkgfile made a link, edited through its target,
//                        the target moved away and back
//       conf-link        the same for /etc/prt-get.conf
//       bind             a directory bind-mounted over a collection, unmounted
//       tmpfs            a tmpfs mounted over a collection, unmounted
//       mount-mode       a collection that is a mount root (a bind mount or
//                        a tmpfs over it) closed (mode 000 or 700) and
//                        opened again, as well as mounted and unmounted
//   DOVI_WATCH_LOG=1     each run's system and steps written as they are made
// For example, 30 steps of every kind in each of 3 runs from seed 7 on:
//   DOVI_WATCH_SEED=7 DOVI_WATCH_RUNS=3 DOVI_WATCH_STEPS=30 DOVI_WATCH_KINDS=all
//     ctest --test-dir build -R WatchRandom --output-on-failure
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "crux_fixture.h"
#include "sandbox_shell.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The watch lets a burst settle for 0.2 s and writes at most 2 s after its
// first event; its line must equal print's within this.
constexpr auto kSettleTime = 5s;
// A watch that wrote no further line for this long has settled.
constexpr auto kQuiet = 500ms;
// The replays the shrinking of one failing sequence may take.
constexpr int kReplayBudget = 60;

// The ordinary kinds come first, the hostile ones from Chmod on.
enum class Kind {
  Database,
  Pkgfile,
  Port,
  Collection,
  Conf,
  Chmod,
  ChmodSearch,
  CollectionLink,
  PortLink,
  TreeLink,
  PkgfileLink,
  ConfLink,
  Bind,
  Tmpfs,
  MountMode,
};

struct KindName {
  Kind kind;
  std::string_view name;
};
constexpr KindName kKindNames[] = {
    {Kind::Database, "db"},
    {Kind::Pkgfile, "pkgfile"},
    {Kind::Port, "port"},
    {Kind::Collection, "collection"},
    {Kind::Conf, "conf"},
    {Kind::Chmod, "chmod"},
    {Kind::ChmodSearch, "chmod-search"},
    {Kind::CollectionLink, "collection-link"},
    {Kind::PortLink, "port-link"},
    {Kind::TreeLink, "tree-link"},
    {Kind::PkgfileLink, "pkgfile-link"},
    {Kind::ConfLink, "conf-link"},
    {Kind::Bind, "bind"},
    {Kind::Tmpfs, "tmpfs"},
    {Kind::MountMode, "mount-mode"},
};

// The kinds CI runs: all but chmod-search.
constexpr std::string_view kCiKinds =
    "db,pkgfile,port,collection,conf,chmod,collection-link,port-link,tree-link,pkgfile-link,"
    "conf-link,bind,tmpfs,mount-mode";

// --- the knobs

struct Knobs {
  std::uint64_t seed = 1;
  std::uint64_t runs = 5;
  std::uint64_t steps = 12;
  std::string kinds_text{kCiKinds};
  std::vector<Kind> kinds;
  bool log = false;
};

std::uint64_t number_knob(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  const std::string_view text = value;
  if (text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos)
    throw std::invalid_argument(std::string(name) + " must be a decimal number, not \"" + value +
                                "\"");
  return std::stoull(std::string(text));
}

std::vector<Kind> parse_kinds(const std::string& text) {
  std::vector<Kind> kinds;
  if (text == "all") {
    for (const auto& k : kKindNames) kinds.push_back(k.kind);
    return kinds;
  }
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    const auto known = std::find_if(std::begin(kKindNames), std::end(kKindNames),
                                    [&](const KindName& k) { return k.name == item; });
    if (known == std::end(kKindNames)) {
      std::string names;
      for (const auto& k : kKindNames) names += " " + std::string(k.name);
      throw std::invalid_argument("DOVI_WATCH_KINDS: no kind \"" + item + "\"; the kinds:" + names +
                                  ", or all");
    }
    kinds.push_back(known->kind);
  }
  if (kinds.empty()) throw std::invalid_argument("DOVI_WATCH_KINDS names no kind");
  return kinds;
}

Knobs read_knobs() {
  Knobs knobs;
  knobs.seed = number_knob("DOVI_WATCH_SEED", knobs.seed);
  knobs.runs = number_knob("DOVI_WATCH_RUNS", knobs.runs);
  knobs.steps = number_knob("DOVI_WATCH_STEPS", knobs.steps);
  if (const char* kinds = std::getenv("DOVI_WATCH_KINDS"); kinds != nullptr && *kinds != '\0')
    knobs.kinds_text = kinds;
  knobs.kinds = parse_kinds(knobs.kinds_text);
  knobs.log = number_knob("DOVI_WATCH_LOG", 0) != 0;
  return knobs;
}

// --- randomness: the same seed gives the same system and steps everywhere

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : engine_(seed) {}
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }
  bool chance(std::size_t percent) { return below(100) < percent; }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }
  // Between `least` and `most` of `pool`, in a random order.
  std::vector<std::string> some(std::vector<std::string> pool, std::size_t least,
                                std::size_t most) {
    for (std::size_t i = pool.size(); i > 1; --i) std::swap(pool[i - 1], pool[below(i)]);
    pool.resize(std::min(pool.size(), least + below(most - least + 1)));
    return pool;
  }

 private:
  std::mt19937_64 engine_;
};

const std::vector<std::string> kCollectionNames = {"core", "opt", "contrib", "xorg", "extra"};
const std::vector<std::string> kPortNames = {"acl",  "bash", "curl", "git",
                                             "make", "perl", "vim",  "zsh"};
const std::vector<std::string> kVersions = {"1.0-1", "1.0-2", "1.1-1", "2.0-1"};
// Where link targets and bind-mount sources live: on /usr's overlay, like
// /usr/ports, so that a move between the two is a rename.
const std::string kStore = "/usr/src/store";

std::string collection_path(const std::string& name) { return "/usr/ports/" + name; }

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
  std::string s;
  for (const auto& item : items) s += (s.empty() ? "" : separator) + item;
  return s;
}

// A version the port of `name` gets: often the installed one.
std::string version_for(Rng& rng, const Packages& installed, const std::string& name) {
  const auto it = std::find_if(installed.begin(), installed.end(),
                               [&](const auto& p) { return p.first == name; });
  if (it != installed.end() && rng.chance(50)) return it->second;
  return rng.pick(kVersions);
}

// --- the system a run starts on

struct System {
  std::string option;  // "", "-i" or "-j"
  bool as_nobody = false;
  std::vector<std::string> prtdirs;  // collection names, in the configuration's order
  Packages installed;
  std::map<std::string, std::map<std::string, std::string>> collections;  // port -> version

  std::string describe() const {
    std::string s = "dovi watch" + (option.empty() ? "" : " " + option) + " as " +
                    (as_nobody ? "nobody" : "root") + "; prtdirs:";
    for (const auto& p : prtdirs) s += " " + collection_path(p);
    s += "; installed:";
    for (const auto& [name, version] : installed) s += " " + name + " " + version;
    for (const auto& [collection, ports] : collections) {
      s += "; " + collection_path(collection) + ":";
      for (const auto& [name, version] : ports) s += " " + name + " " + version;
      if (ports.empty()) s += " (empty)";
    }
    return s;
  }
};

// Most collections are listed in the configuration, and a mode matters
// only to a watch that does not run as root.
System random_system(Rng& rng, const std::vector<Kind>& kinds) {
  System s;
  s.option = rng.pick(std::vector<std::string>{"", "-i", "-j"});
  const bool modes = std::any_of(kinds.begin(), kinds.end(), [](Kind k) {
    return k == Kind::Chmod || k == Kind::ChmodSearch || k == Kind::MountMode;
  });
  s.as_nobody = rng.chance(modes ? 80 : 50);
  s.prtdirs = rng.some(kCollectionNames, 2, 4);
  for (const auto& name : rng.some(kPortNames, 2, 6))
    s.installed.push_back({name, rng.pick(kVersions)});
  std::vector<std::string> collections = rng.some(s.prtdirs, 1, 3);
  if (rng.chance(30)) collections.push_back(rng.pick(kCollectionNames));
  for (const auto& collection : collections) {
    auto& ports = s.collections[collection];
    for (const auto& name : rng.some(kPortNames, 1, 5))
      ports[name] = version_for(rng, s.installed, name);
  }
  return s;
}

// --- what the tree holds, as the shell sees it

// The type of an entry: d directory, f other file, l link to an existing
// entry, L dangling link, - none.
struct Entry {
  std::string name;
  char kind = '-';
  std::string mode;    // octal, of what a link leads to; "-" when unknown
  std::string target;  // a link's text; "-" for no link
};
struct Port : Entry {
  Entry pkgfile;
};
struct Collection : Entry {
  bool mounted = false;
  std::vector<Port> ports;
};
struct Snapshot {
  Entry tree;  // /usr/ports
  std::string pkg_dir_mode;
  Entry conf;
  std::vector<Collection> collections;
  std::map<std::string, char> store;  // kStore's entries
};

bool leads_somewhere(char kind) { return kind == 'd' || kind == 'l'; }

// Prints the snapshot, one entry a line (parsed by parse_snapshot).
const std::string kSnapshotFunctions = R"sh(
kind_of() {
  if [ -L "$1" ]; then if [ -e "$1" ]; then echo l; else echo L; fi
  elif [ -d "$1" ]; then echo d
  elif [ -e "$1" ]; then echo f
  else echo -; fi
}
entry_of() {
  printf '%s %s %s' "$(kind_of "$1")" "$(stat -L -c %a "$1" 2>/dev/null || echo -)" \
    "$(readlink "$1" || echo -)"
}
snapshot() {
  echo "tree $(entry_of /usr/ports)"
  echo "pkgdir $(stat -c %a /var/lib/pkg)"
  echo "conf $(entry_of /etc/prt-get.conf)"
  for c in /usr/ports/*; do
    [ -e "$c" ] || [ -L "$c" ] || continue
    m=-
    mountpoint -q "$c" 2>/dev/null && m=m
    echo "collection ${c##*/} $m $(entry_of "$c")"
    [ -d "$c" ] || continue
    for p in "$c"/*; do
      [ -e "$p" ] || [ -L "$p" ] || continue
      echo "port ${c##*/} ${p##*/} $(entry_of "$p") $(entry_of "$p/Pkgfile")"
    done
  done
  for s in )sh" + kStore + R"sh(/*; do
    [ -e "$s" ] || [ -L "$s" ] || continue
    echo "store ${s##*/} $(kind_of "$s")"
  done
}
)sh";

Snapshot parse_snapshot(const std::string& text) {
  Snapshot s;
  std::istringstream lines(text);
  std::string line;
  const auto entry = [](std::istringstream& words, Entry& e) {
    std::string kind;
    words >> kind >> e.mode >> e.target;
    e.kind = kind.empty() ? '-' : kind[0];
  };
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string what;
    words >> what;
    if (what == "tree") {
      entry(words, s.tree);
    } else if (what == "pkgdir") {
      words >> s.pkg_dir_mode;
    } else if (what == "conf") {
      entry(words, s.conf);
    } else if (what == "collection") {
      Collection c;
      std::string mounted;
      words >> c.name >> mounted;
      c.mounted = mounted == "m";
      entry(words, c);
      s.collections.push_back(std::move(c));
    } else if (what == "port") {
      std::string collection;
      Port p;
      words >> collection >> p.name;
      entry(words, p);
      entry(words, p.pkgfile);
      p.pkgfile.name = "Pkgfile";
      if (s.collections.empty() || s.collections.back().name != collection)
        throw std::runtime_error("snapshot: a port out of order: " + line);
      s.collections.back().ports.push_back(std::move(p));
    } else if (what == "store") {
      std::string name, kind;
      words >> name >> kind;
      s.store[name] = kind.empty() ? '-' : kind[0];
    } else if (!what.empty()) {
      throw std::runtime_error("snapshot: an unknown line: " + line);
    }
  }
  return s;
}

// --- the steps

struct Step {
  std::string what;     // readable
  std::string command;  // the shell command that makes it
};

// `printf` of a Pkgfile holding this version and release.
std::string write_pkgfile(const std::string& path, const std::string& version) {
  const auto dash = version.rfind('-');
  return "printf 'version=%s\\nrelease=%s\\n' " + version.substr(0, dash) + " " +
         version.substr(dash + 1) + " > " + path;
}

std::string write_conf(const std::string& path, const std::vector<std::string>& prtdirs) {
  std::vector<std::string> paths;
  for (const auto& p : prtdirs) paths.push_back(collection_path(p));
  return "printf 'prtdir %s\\n' " + joined(paths, " ") + " > " + path;
}

std::string write_database(const std::string& path, const Packages& installed) {
  if (installed.empty()) return ": > " + path;
  std::string s = "printf '%s\\n%s\\nusr/bin/%s\\n\\n'";
  for (const auto& [name, version] : installed) s += " " + name + " " + version + " " + name;
  return s + " > " + path;
}

// Makes the steps: each one chosen among the enabled kinds from what the
// tree holds now. It keeps what it wrote last to the database and to the
// configuration.
class StepMaker {
 public:
  StepMaker(Rng& rng, const System& system, std::vector<Kind> kinds)
      : rng_(rng),
        kinds_(std::move(kinds)),
        installed_(system.installed),
        prtdirs_(system.prtdirs) {}

  // Often of the kind of the step before, so that what went away comes
  // back before a change of another kind makes the watch read everything
  // again. Half of the others are hostile, when any hostile kind is on.
  Step next(const Snapshot& now) {
    std::vector<Kind> ordinary, hostile;
    for (const Kind k : kinds_) (k < Kind::Chmod ? ordinary : hostile).push_back(k);
    for (int tries = 0; tries < 50; ++tries) {
      const Kind kind = last_ && rng_.chance(40) ? *last_
                        : ordinary.empty() || (!hostile.empty() && rng_.chance(50))
                            ? rng_.pick(hostile)
                            : rng_.pick(ordinary);
      if (auto step = make(kind, now)) {
        last_ = kind;
        return *std::move(step);
      }
    }
    last_ = Kind::Database;
    return database();  // always possible
  }

 private:
  using Maybe = std::optional<Step>;

  Maybe make(Kind kind, const Snapshot& now) {
    switch (kind) {
      case Kind::Database:
        return database();
      case Kind::Pkgfile:
        return pkgfile(now);
      case Kind::Port:
        return port(now);
      case Kind::Collection:
        return collection(now);
      case Kind::Conf:
        return conf(now);
      case Kind::Chmod:
        return chmod(now, false);
      case Kind::ChmodSearch:
        return chmod(now, true);
      case Kind::CollectionLink:
        return collection_link(now);
      case Kind::PortLink:
        return port_link(now);
      case Kind::TreeLink:
        return tree_link(now);
      case Kind::PkgfileLink:
        return pkgfile_link(now);
      case Kind::ConfLink:
        return conf_link(now);
      case Kind::Bind:
        return mount_over(now, true);
      case Kind::Tmpfs:
        return mount_over(now, false);
      case Kind::MountMode:
        return mount_mode(now);
    }
    return std::nullopt;
  }

  // One of several applicable actions, each given as a condition and a
  // maker; the first ones in `urgent` (bringing back what went away) are
  // taken more often.
  struct Choice {
    bool possible;
    std::function<Step()> make;
  };
  Maybe choose(const std::vector<Choice>& urgent, const std::vector<Choice>& others) {
    std::vector<const Choice*> u, o;
    for (const auto& c : urgent)
      if (c.possible) u.push_back(&c);
    for (const auto& c : others)
      if (c.possible) o.push_back(&c);
    if (!u.empty() && (o.empty() || rng_.chance(60))) return rng_.pick(u)->make();
    if (!o.empty()) return rng_.pick(o)->make();
    return std::nullopt;
  }

  std::string store_name(const std::string& prefix) {
    return kStore + "/" + prefix + "-" + std::to_string(++serial_);
  }
  static std::string base(const std::string& path) { return path.substr(path.rfind('/') + 1); }
  static bool in_store(const std::string& target) { return target.rfind(kStore + "/", 0) == 0; }
  static bool stored(const Snapshot& now, const std::string& path) {
    return in_store(path) && now.store.count(base(path)) != 0;
  }

  // The directories and files of ports that can be reached.
  std::vector<std::pair<const Collection*, const Port*>> ports(const Snapshot& now) const {
    std::vector<std::pair<const Collection*, const Port*>> all;
    for (const auto& c : now.collections)
      if (leads_somewhere(c.kind))
        for (const auto& p : c.ports) all.push_back({&c, &p});
    return all;
  }
  std::vector<const Collection*> collections(const Snapshot& now,
                                             bool (*keep)(const Collection&)) const {
    std::vector<const Collection*> all;
    for (const auto& c : now.collections)
      if (keep(c)) all.push_back(&c);
    return all;
  }
  static std::string port_path(const Collection& c, const Port& p) {
    return collection_path(c.name) + "/" + p.name;
  }

  Step database() {
    std::vector<std::string> missing;
    for (const auto& name : kPortNames)
      if (std::none_of(installed_.begin(), installed_.end(),
                       [&](const auto& p) { return p.first == name; }))
        missing.push_back(name);
    std::string what;
    const std::size_t action = rng_.below(3);
    if (installed_.empty() || (action == 0 && !missing.empty())) {
      const std::string name = rng_.pick(missing);
      installed_.push_back({name, rng_.pick(kVersions)});
      what = "pkgadd " + name + " " + installed_.back().second;
    } else if (action == 1) {
      auto& package = installed_[rng_.below(installed_.size())];
      std::string version;
      do version = rng_.pick(kVersions);
      while (version == package.second);
      package.second = version;
      what = "pkgadd -u " + package.first + " " + version;
    } else {
      const std::size_t i = rng_.below(installed_.size());
      what = "pkgrm " + installed_[i].first;
      installed_.erase(installed_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Each database a second newer than the last, so that the cached list
    // is never taken for a newer one written within its second.
    const std::string time = "-d @" + std::to_string(kDbTime + ++serial_);
    const std::string db = "/var/lib/pkg/db";
    if (rng_.chance(75)) {
      const std::string next = db + ".incomplete_transaction";
      return {what + ": the database replaced by a rename, as pkgutils does",
              write_database(next, installed_) + " && chmod 444 " + next + " && touch " + time +
                  " " + next + " && rm -f " + db + ".backup && ln " + db + " " + db +
                  ".backup && mv " + next + " " + db};
    }
    return {what + ": the database written in place",
            write_database(db, installed_) + " && touch " + time + " " + db};
  }

  Maybe pkgfile(const Snapshot& now) {
    std::vector<std::string> files;
    std::vector<std::string> names;
    for (const auto& [c, p] : ports(now))
      if (leads_somewhere(p->kind) && (p->pkgfile.kind == 'f' || p->pkgfile.kind == 'l')) {
        files.push_back(port_path(*c, *p) + "/Pkgfile");
        names.push_back(p->name);
      }
    if (files.empty()) return std::nullopt;
    const std::size_t i = rng_.below(files.size());
    const std::string& file = files[i];
    const std::string version = version_for(rng_, installed_, names[i]);
    const auto dash = version.rfind('-');
    switch (rng_.below(3)) {
      case 0:
        return Step{file + " edited in place to " + version, write_pkgfile(file, version)};
      case 1: {
        const std::string next = file.substr(0, file.rfind('/')) + "/.Pkgfile.new";
        return Step{file + " replaced by a rename, at " + version,
                    write_pkgfile(next, version) + " && mv " + next + " " + file};
      }
      default:
        return Step{file + " edited with sed -i to " + version,
                    "sed -i 's/^version=.*/version=" + version.substr(0, dash) +
                        "/; s/^release=.*/release=" + version.substr(dash + 1) + "/' " + file};
    }
  }

  Maybe port(const Snapshot& now) {
    std::vector<std::string> absent;  // ports that could be added
    for (const auto& c : now.collections) {
      if (!leads_somewhere(c.kind)) continue;
      for (const auto& name : kPortNames)
        if (std::none_of(c.ports.begin(), c.ports.end(),
                         [&](const Port& p) { return p.name == name; }))
          absent.push_back(collection_path(c.name) + "/" + name);
    }
    std::vector<std::string> dirs, with_pkgfile, without_pkgfile;
    for (const auto& [c, p] : ports(now)) {
      if (p->kind == 'd') dirs.push_back(port_path(*c, *p));
      if (leads_somewhere(p->kind) && p->pkgfile.kind == 'f')
        with_pkgfile.push_back(port_path(*c, *p));
      if (leads_somewhere(p->kind) && p->pkgfile.kind == '-')
        without_pkgfile.push_back(port_path(*c, *p));
    }
    return choose(
        {},
        {{!absent.empty(),
          [&] {
            const std::string dir = rng_.pick(absent);
            const std::string version = version_for(rng_, installed_, base(dir));
            switch (rng_.below(3)) {
              case 0:
                return Step{dir + " added at " + version,
                            "mkdir " + dir + " && " + write_pkgfile(dir + "/Pkgfile", version)};
              case 1: {
                const std::string temp = dir + "/.Pkgfile.Xq3z";
                return Step{
                    dir + " added at " + version + ", its Pkgfile renamed into place as rsync does",
                    "mkdir " + dir + " && " + write_pkgfile(temp, version) + " && mv " + temp +
                        " " + dir + "/Pkgfile"};
              }
              default: {
                const std::string temp = dir.substr(0, dir.rfind('/')) + "/." + base(dir) + ".new";
                return Step{dir + " added at " + version + ", made aside and renamed into place",
                            "mkdir " + temp + " && " + write_pkgfile(temp + "/Pkgfile", version) +
                                " && mv -T " + temp + " " + dir};
              }
            }
          }},
         {!dirs.empty(),
          [&] {
            const std::string dir = rng_.pick(dirs);
            return Step{dir + " removed", "rm -r " + dir};
          }},
         {!with_pkgfile.empty(),
          [&] {
            const std::string dir = rng_.pick(with_pkgfile);
            return Step{dir + "/Pkgfile deleted", "rm " + dir + "/Pkgfile"};
          }},
         {!without_pkgfile.empty(), [&] {
            const std::string dir = rng_.pick(without_pkgfile);
            const std::string version = version_for(rng_, installed_, base(dir));
            return Step{dir + "/Pkgfile created at " + version,
                        write_pkgfile(dir + "/Pkgfile", version)};
          }}});
  }

  Maybe collection(const Snapshot& now) {
    if (!leads_somewhere(now.tree.kind)) return std::nullopt;
    const auto has = [&](const std::string& name) {
      return std::any_of(now.collections.begin(), now.collections.end(),
                         [&](const Collection& c) { return c.name == name; });
    };
    std::vector<std::string> unused;
    for (const auto& name : kCollectionNames)
      if (!has(name)) unused.push_back(name);
    const auto movable =
        collections(now, [](const Collection& c) { return c.kind == 'd' && !c.mounted; });
    std::vector<const Collection*> away, renamable;
    for (const Collection* c : movable) {
      const auto dot = c->name.find(".away");
      if (dot != std::string::npos && !has(c->name.substr(0, dot))) away.push_back(c);
      if (dot == std::string::npos && (!unused.empty() || !has(c->name + ".away")))
        renamable.push_back(c);
    }
    return choose({{!away.empty(),
                    [&] {
                      const Collection* c = rng_.pick(away);
                      const std::string back =
                          collection_path(c->name.substr(0, c->name.find(".away")));
                      return Step{collection_path(c->name) + " renamed back",
                                  "mv -T " + collection_path(c->name) + " " + back};
                    }}},
                  {{!unused.empty(),
                    [&] {
                      const std::string dir = collection_path(rng_.pick(unused));
                      std::string command = "mkdir " + dir;
                      std::string what = dir + " created with";
                      const auto names = rng_.some(kPortNames, 0, 3);
                      for (const auto& name : names) {
                        const std::string version = version_for(rng_, installed_, name);
                        command += " && mkdir " + dir + "/" + name + " && " +
                                   write_pkgfile(dir + "/" + name + "/Pkgfile", version);
                        what += " " + name + " " + version;
                      }
                      if (names.empty()) what += " nothing";
                      return Step{what, command};
                    }},
                   {!movable.empty(),
                    [&] {
                      const std::string dir = collection_path(rng_.pick(movable)->name);
                      return Step{dir + " removed", "rm -r " + dir};
                    }},
                   {!renamable.empty(), [&] {
                      const Collection* c = rng_.pick(renamable);
                      const bool away_free = !has(c->name + ".away");
                      const std::string to = away_free && (unused.empty() || rng_.chance(60))
                                                 ? c->name + ".away"
                                                 : rng_.pick(unused);
                      return Step{collection_path(c->name) + " renamed to " + collection_path(to),
                                  "mv -T " + collection_path(c->name) + " " + collection_path(to)};
                    }}});
  }

  Maybe conf(const Snapshot& now) {
    const std::string path = "/etc/prt-get.conf";
    const bool present = now.conf.kind != '-';
    return choose({{!present,
                    [&] {
                      prtdirs_ = rng_.some(kCollectionNames, 1, 4);
                      return Step{path + " created", write_conf(path, prtdirs_)};
                    }}},
                  {{present,
                    [&] {
                      prtdirs_ = rng_.some(kCollectionNames, 1, 4);
                      return Step{path + " rewritten in place", write_conf(path, prtdirs_)};
                    }},
                   {present,
                    [&] {
                      prtdirs_ = rng_.some(kCollectionNames, 1, 4);
                      return Step{path + " replaced by a rename",
                                  write_conf("/etc/.prt-get.conf.new", prtdirs_) +
                                      " && mv /etc/.prt-get.conf.new " + path};
                    }},
                   {present && rng_.chance(30), [&] {
                      return Step{path + " deleted", "rm " + path};
                    }}});
  }

  // Closes a directory or Pkgfile, or opens one again; `search_only`
  // closes directories to mode 711 alone.
  Maybe chmod(const Snapshot& now, bool search_only) {
    struct Target {
      std::string path;
      bool file;
    };
    // The port directories and Pkgfiles are many: the directories above
    // them are picked more often.
    std::vector<Target> closed, open, open_above_ports;
    const auto add = [&](const std::string& path, const Entry& e, bool file, bool in_port) {
      if (file ? !(e.kind == 'f' || e.kind == 'l') : !leads_somewhere(e.kind)) return;
      const Target t{path, file};
      if (e.mode != (file ? "644" : "755")) {
        closed.push_back(t);
      } else if (!file || !search_only) {
        open.push_back(t);
        if (!in_port) open_above_ports.push_back(t);
      }
    };
    add("/usr/ports", now.tree, false, false);
    add("/var/lib/pkg", Entry{"pkg", 'd', now.pkg_dir_mode, "-"}, false, false);
    for (const auto& c : now.collections) {
      add(collection_path(c.name), c, false, false);
      if (!leads_somewhere(c.kind)) continue;
      for (const auto& p : c.ports) {
        add(port_path(c, p), p, false, true);
        if (leads_somewhere(p.kind)) add(port_path(c, p) + "/Pkgfile", p.pkgfile, true, true);
      }
    }
    return choose(
        {{!closed.empty(),
          [&] {
            const Target& t = rng_.pick(closed);
            const std::string mode = t.file ? "644" : "755";
            return Step{t.path + " opened again (mode " + mode + ")",
                        "chmod " + mode + " " + t.path};
          }}},
        {{!open.empty(), [&] {
            const Target& t = !open_above_ports.empty() && rng_.chance(70)
                                  ? rng_.pick(open_above_ports)
                                  : rng_.pick(open);
            const std::string mode = search_only ? "711"
                                     : t.file
                                         ? rng_.pick(std::vector<std::string>{"000", "600"})
                                         : rng_.pick(std::vector<std::string>{"000", "700", "744"});
            return Step{t.path + " closed (mode " + mode + ")", "chmod " + mode + " " + t.path};
          }}});
  }

  // A place that is, or may be made, a link into the store. `can_move`
  // says whether what is there may be moved: a mount point may not.
  struct Place {
    std::string path;
    const Entry* entry;
    bool can_move;
  };

  // A directory or file made a link to a new entry `prefix`-N of the store,
  // its target moved away and back, the link replaced by its target again,
  // or re-pointed to another entry of the store of that prefix.
  Maybe linked(const Snapshot& now, const std::vector<Place>& places, const std::string& prefix,
               bool repoint) {
    std::vector<Choice> urgent, others;
    for (const Place& place : places) {
      const Entry& e = *place.entry;
      const bool target_here = e.kind == 'l' && stored(now, e.target);
      const bool target_away = e.kind == 'L' && in_store(e.target) &&
                               now.store.count(base(e.target) + ".away") != 0 &&
                               now.store.count(base(e.target)) == 0;
      const std::string& path = place.path;
      const std::string& target = e.target;
      if (target_away)
        urgent.push_back({true, [=] {
                            return Step{"the target of " + path + " back in place",
                                        "mv -T " + target + ".away " + target};
                          }});
      if ((e.kind == 'd' || e.kind == 'f') && place.can_move)
        others.push_back({true, [=, this] {
                            const std::string to = store_name(prefix);
                            return Step{
                                path + " made a link to " + to,
                                "mv -T " + path + " " + to + " && ln -s " + to + " " + path};
                          }});
      if (target_here && place.can_move) {
        others.push_back({true, [=] {
                            return Step{"the target of " + path + " moved away",
                                        "mv -T " + target + " " + target + ".away"};
                          }});
        others.push_back({true, [=] {
                            return Step{path + " made what its target is again",
                                        "rm " + path + " && mv -T " + target + " " + path};
                          }});
      }
      std::vector<std::string> elsewhere;
      for (const auto& [name, kind] : now.store)
        if (kind == 'd' && name.rfind(prefix + "-", 0) == 0 && kStore + "/" + name != target)
          elsewhere.push_back(kStore + "/" + name);
      if (repoint && (e.kind == 'l' || e.kind == 'L') && !elsewhere.empty())
        others.push_back(
            {true, [=, this] {
               const std::string to = rng_.pick(elsewhere);
               return Step{path + " re-pointed to " + to, "ln -sfn " + to + " " + path};
             }});
    }
    return choose(urgent, others);
  }

  Maybe collection_link(const Snapshot& now) {
    if (!leads_somewhere(now.tree.kind)) return std::nullopt;
    std::vector<Place> places;
    for (const auto& c : now.collections)
      places.push_back({collection_path(c.name), &c, !c.mounted});
    return linked(now, places, "coll", true);
  }

  Maybe port_link(const Snapshot& now) {
    std::vector<Place> places;
    for (const auto& [c, p] : ports(now)) places.push_back({port_path(*c, *p), p, true});
    return linked(now, places, "port", false);
  }

  Maybe tree_link(const Snapshot& now) {
    return linked(now, {{"/usr/ports", &now.tree, true}}, "tree", false);
  }

  Maybe pkgfile_link(const Snapshot& now) {
    std::vector<Place> places;
    std::vector<std::pair<std::string, std::string>>
        targets;  // Pkgfile, the target it is edited through
    for (const auto& [c, p] : ports(now)) {
      if (!leads_somewhere(p->kind) || p->pkgfile.kind == '-' || p->pkgfile.kind == 'd') continue;
      const std::string file = port_path(*c, *p) + "/Pkgfile";
      places.push_back({file, &p->pkgfile, true});
      if (p->pkgfile.kind == 'l' && stored(now, p->pkgfile.target))
        targets.push_back({file, p->pkgfile.target});
    }
    if (!targets.empty() && rng_.chance(50)) {
      const auto& [file, target] = targets[rng_.below(targets.size())];
      const std::string version =
          version_for(rng_, installed_, base(file.substr(0, file.rfind('/'))));
      return Step{file + " edited through its target " + target + " to " + version,
                  write_pkgfile(target, version)};
    }
    return linked(now, places, "pkgfile", false);
  }

  Maybe conf_link(const Snapshot& now) {
    const std::string path = "/etc/prt-get.conf";
    if (now.conf.kind == 'l' && stored(now, now.conf.target) && rng_.chance(50)) {
      prtdirs_ = rng_.some(kCollectionNames, 1, 4);
      return Step{path + " edited through its target " + now.conf.target,
                  write_conf(now.conf.target, prtdirs_)};
    }
    if (now.conf.kind != 'l' && now.conf.kind != 'L' && rng_.chance(60)) {
      // The target is written where it goes: a rename from /etc to the
      // store would cross file systems.
      const std::string target = store_name("conf");
      return Step{path + " made a link to " + target,
                  write_conf(target, prtdirs_) + " && ln -sfn " + target + " " + path};
    }
    return linked(now, {{path, &now.conf, now.conf.kind != 'f'}}, "conf", false);
  }

  Maybe mount_over(const Snapshot& now, bool bind) {
    const auto mounted = collections(now, [](const Collection& c) { return c.mounted; });
    const auto unmounted =
        collections(now, [](const Collection& c) { return leads_somewhere(c.kind) && !c.mounted; });
    return choose({{!mounted.empty(),
                    [&] {
                      const std::string dir = collection_path(rng_.pick(mounted)->name);
                      return Step{dir + " unmounted", "umount " + dir};
                    }}},
                  {{!unmounted.empty(), [&] {
                      const std::string dir = collection_path(rng_.pick(unmounted)->name);
                      std::string what, command;
                      std::string filled;  // the directory the ports are written into
                      if (bind) {
                        const std::string source = store_name("bind");
                        what = source + " bind-mounted over " + dir + ", holding";
                        command = "mkdir " + source;
                        filled = source;
                      } else {
                        what = "a tmpfs mounted over " + dir + ", then given";
                        command = "mount -t tmpfs -o mode=0755,size=1m tmpfs " + dir;
                        filled = dir;
                      }
                      const auto names = rng_.some(kPortNames, 0, 3);
                      for (const auto& name : names) {
                        const std::string version = version_for(rng_, installed_, name);
                        command += " && mkdir " + filled + "/" + name + " && " +
                                   write_pkgfile(filled + "/" + name + "/Pkgfile", version);
                        what += " " + name + " " + version;
                      }
                      if (names.empty()) what += " nothing";
                      if (bind) command += " && mount --bind " + filled + " " + dir;
                      return Step{what, command};
                    }}});
  }

  // A mounted collection closed or opened again; a collection mounted or
  // unmounted when none is open to be closed.
  Maybe mount_mode(const Snapshot& now) {
    const auto closed = collections(now, [](const Collection& c) {
      return c.mounted && leads_somewhere(c.kind) && c.mode != "755";
    });
    const auto open = collections(now, [](const Collection& c) {
      return c.mounted && leads_somewhere(c.kind) && c.mode == "755";
    });
    if (open.empty() && (closed.empty() || rng_.chance(20))) {
      return mount_over(now, rng_.chance(50));
    }
    return choose(
        {{!closed.empty(),
          [&] {
            const std::string dir = collection_path(rng_.pick(closed)->name);
            return Step{dir + ", a mount root, opened again (mode 755)", "chmod 755 " + dir};
          }}},
        {{!open.empty(), [&] {
            const std::string dir = collection_path(rng_.pick(open)->name);
            const std::string mode = rng_.pick(std::vector<std::string>{"000", "700"});
            return Step{dir + ", a mount root, closed (mode " + mode + ")",
                        "chmod " + mode + " " + dir};
          }}});
  }

  Rng& rng_;
  std::vector<Kind> kinds_;
  Packages installed_;
  std::vector<std::string> prtdirs_;
  int serial_ = 0;  // numbers the store's entries and the database's times
  std::optional<Kind> last_;
};

// --- one run of the watch on a fresh system

struct Mismatch {
  std::size_t step = 0;              // the steps made before it: 0 is the first line
  std::optional<std::string> watch;  // its last line; none when it wrote none
  std::string print;
  std::string note;

  std::string describe() const {
    std::string s =
        (step == 0 ? std::string("at the start") : "after step " + std::to_string(step)) +
        ": the watch's line is " + (watch ? "\"" + *watch + "\"" : std::string("missing")) +
        ", print's is \"" + print + "\"";
    if (!note.empty()) s += "\n  " + note;
    return s;
  }
};

class WatchRun {
 public:
  explicit WatchRun(const System& system) {
    std::vector<std::string> prtdirs;
    for (const auto& name : system.prtdirs) prtdirs.push_back(collection_path(name));
    sb_.file("/etc/prt-get.conf", conf_text(prtdirs));
    database(sb_, system.installed);
    sb_.dir("/usr/ports");
    sb_.dir(kStore);
    for (const auto& [collection, ports] : system.collections) {
      sb_.dir(collection_path(collection));
      for (const auto& [name, version] : ports) {
        const auto dash = version.rfind('-');
        port(sb_, collection_path(collection), name, version.substr(0, dash),
             version.substr(dash + 1));
      }
    }
    // A copy of the binary in the scratch tree, which the user nobody can
    // reach, and a home and cache owned by the watch's user.
    const std::string bin = sb_.mkdir(sb_.path("watch")) + "/dovi";
    std::filesystem::copy_file(default_program(), bin);
    if (::chmod(bin.c_str(), 0755) != 0) throw std::runtime_error("chmod " + bin);
    const uid_t uid = system.as_nobody ? kNobody : 0;
    const std::string home = sb_.mkdir(sb_.path("watch/home"), {.uid = uid, .gid = uid});
    const std::string cache = sb_.mkdir(sb_.path("watch/cache"), {.uid = uid, .gid = uid});
    std::string as = system.as_nobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const std::string env = "HOME=" + home + " XDG_CACHE_HOME=" + cache + " ";
    const std::string option = system.option.empty() ? "" : " " + system.option;
    print_ = as + "env " + env + bin + " print" + option + " 2>/dev/null";

    shell_.emplace(sb_);
    if (const auto defined = shell_->sh(kSnapshotFunctions); defined.status != 0)
      throw std::runtime_error("the snapshot functions: " + defined.out);
    shell_->start(as + "env --default-signal=INT,TERM,HUP " + env + bin + " watch" + option);
  }

  // Runs `command` in the namespace: its status and what it wrote.
  SandboxShell::Result sh(const std::string& command) {
    return shell_->sh("{ " + command + "\n} 2>&1");
  }

  Snapshot snapshot() {
    const auto r = shell_->sh("snapshot");
    if (r.status != 0) throw std::runtime_error("snapshot failed: " + r.out);
    return parse_snapshot(r.out);
  }

  // The watch's last line.
  std::string line() const { return last_.value_or("(none)"); }

  // Waits for the watch to settle on print's line, after `step` steps.
  std::optional<Mismatch> compare(std::size_t step) {
    const auto printed = shell_->sh(print_);
    if (printed.status < 0) throw std::runtime_error("the shell did not answer");
    std::string expected = printed.out;
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    const auto deadline = Clock::now() + kSettleTime;
    bool settled = false, ended = false;
    for (;;) {
      const bool right = last_ == expected;
      const auto now = Clock::now();
      if (!right && now >= deadline) break;
      if (now >= deadline + kSettleTime) break;  // lines that never stop
      const auto wait = right ? std::chrono::milliseconds(kQuiet)
                              : std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      if (auto line = shell_->next_line(wait)) {
        last_ = std::move(*line);
        continue;
      }
      if (right) {
        settled = true;
        break;
      }
      // No line before the deadline, or the output ended.
      if (shell_->sh("kill -0 $program 2>/dev/null").status != 0) {
        ended = true;
        break;
      }
    }
    if (!ended) ended = shell_->sh("kill -0 $program 2>/dev/null").status != 0;
    if (settled && !ended) return std::nullopt;
    Mismatch m{step, last_, expected, {}};
    if (ended) m.note = "the watch ended. ";
    if (!settled && last_ == expected) m.note += "its lines did not stop. ";
    const std::string err = shell_->program_stderr();
    if (!err.empty())
      m.note +=
          "its standard error ends with: " + err.substr(err.size() > 400 ? err.size() - 400 : 0);
    return m;
  }

 private:
  Sandbox sb_;
  std::optional<SandboxShell> shell_;
  std::string print_;
  std::optional<std::string> last_;
};

// Replays `steps` on a fresh `system`; a step that fails now (one it
// depended on was dropped) is left at that.
std::optional<Mismatch> replay(const System& system, const std::vector<Step>& steps) {
  WatchRun run(system);
  if (auto m = run.compare(0)) return m;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    (void)run.sh(steps[i].command);
    if (auto m = run.compare(i + 1)) return m;
  }
  return std::nullopt;
}

struct Shrunk {
  std::vector<Step> steps;
  Mismatch mismatch;
  int replays = 0;
  bool reproduced = false;
};

// The shortest failing sequence it finds: steps dropped, in halves, then
// quarters and so on down to one, while the replay still fails.
Shrunk shrink(const System& system, std::vector<Step> steps, Mismatch mismatch) {
  Shrunk s{std::move(steps), std::move(mismatch), 0, false};
  s.steps.resize(s.mismatch.step);
  const auto fails = [&](std::vector<Step> candidate) {
    ++s.replays;
    auto m = replay(system, candidate);
    if (!m) return false;
    candidate.resize(m->step);
    s.steps = std::move(candidate);
    s.mismatch = *std::move(m);
    return true;
  };
  if (!fails(s.steps)) return s;
  s.reproduced = true;
  std::size_t chunk = std::max<std::size_t>(s.steps.size() / 2, 1);
  while (!s.steps.empty() && s.replays < kReplayBudget) {
    bool dropped = false;
    for (std::size_t start = 0; start < s.steps.size() && s.replays < kReplayBudget;) {
      std::vector<Step> candidate(s.steps.begin(),
                                  s.steps.begin() + static_cast<std::ptrdiff_t>(start));
      const std::size_t end = std::min(start + chunk, s.steps.size());
      candidate.insert(candidate.end(), s.steps.begin() + static_cast<std::ptrdiff_t>(end),
                       s.steps.end());
      if (fails(std::move(candidate))) {
        dropped = true;
      } else {
        start += chunk;
      }
    }
    if (!dropped) {
      if (chunk == 1) break;
      chunk /= 2;
    }
  }
  return s;
}

// The steps, numbered from `first`, each with its command.
std::string listing(const std::vector<Step>& steps, std::size_t first = 1) {
  std::string s;
  for (std::size_t i = 0; i < steps.size(); ++i)
    s += "    " + std::to_string(first + i) + ". " + steps[i].what + "\n       $ " +
         steps[i].command + "\n";
  return s;
}

TEST(E2eWatchRandom, AfterEachRandomChangeTheLineSettlesOnPrints) {
  DOVI_E2E_REQUIRE_SANDBOX();
  DOVI_E2E_REQUIRE_UID_SWITCH();  // the watch runs as nobody in some runs
  const Knobs knobs = read_knobs();
  for (std::uint64_t r = 0; r < knobs.runs; ++r) {
    const std::uint64_t seed = knobs.seed + r;
    Rng rng(seed);
    const System system = random_system(rng, knobs.kinds);
    std::vector<Step> steps;
    std::optional<Mismatch> mismatch;
    if (knobs.log) std::cout << "seed " << seed << ": " << system.describe() << std::endl;
    {
      WatchRun run(system);
      mismatch = run.compare(0);
      StepMaker maker(rng, system, knobs.kinds);
      while (!mismatch && steps.size() < knobs.steps) {
        steps.push_back(maker.next(run.snapshot()));
        if (knobs.log) std::cout << listing({steps.back()}, steps.size()) << std::flush;
        const auto made = run.sh(steps.back().command);
        // The step was chosen from what the tree holds: it must work.
        if (made.status != 0) {
          ADD_FAILURE() << "seed " << seed << ": step " << steps.size()
                        << " failed (a fault of the test's steps): " << made.out
                        << "\n  system: " << system.describe() << "\n"
                        << listing(steps);
          break;
        }
        mismatch = run.compare(steps.size());
        if (knobs.log && !mismatch) std::cout << "       = " << run.line() << std::endl;
      }
    }
    if (!mismatch) continue;
    const std::size_t made = steps.size();
    const Shrunk shrunk = shrink(system, std::move(steps), *mismatch);
    ADD_FAILURE() << "seed " << seed << ": the watch's line differs from print's\n"
                  << "  rerun: DOVI_WATCH_SEED=" << seed
                  << " DOVI_WATCH_RUNS=1 DOVI_WATCH_STEPS=" << made
                  << " DOVI_WATCH_KINDS=" << knobs.kinds_text << "\n"
                  << "  system: " << system.describe() << "\n"
                  << "  as run: " << mismatch->describe() << "\n"
                  << (shrunk.reproduced
                          ? "  the shortest failing sequence found (" +
                                std::to_string(shrunk.steps.size()) + " of " +
                                std::to_string(made) + " steps, " + std::to_string(shrunk.replays) +
                                " replays):\n" + listing(shrunk.steps) + "  " +
                                shrunk.mismatch.describe()
                          : "  the mismatch did not come again on a replay; the steps as run:\n" +
                                listing(shrunk.steps));
  }
}

}  // namespace
}  // namespace e2e
