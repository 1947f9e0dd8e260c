#include "ports/port_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <memory>

static_assert(PATH_MAX == 4096);

#include "ports/pkgfile.h"
#include "ports/prt_get_conf.h"
#include "util/file.h"

namespace dovi {

bool is_port_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         std::memchr(name.data(), '/', name.size()) == nullptr &&
         std::memchr(name.data(), '\0', name.size()) == nullptr;
}

std::optional<std::string> find_port_dir(const std::vector<std::string>& prtdirs,
                                         std::string_view package_name) {
  if (!is_port_name(package_name)) return std::nullopt;
  std::string path;
  for (const std::string& value : prtdirs) {
    path.clear();
    path.push_back('/');
    path.append(value);
    path.push_back('/');
    path.append(package_name);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      // The probe path carries a "/" of its own; an absolute value needs none.
      if (!value.empty() && value.front() == '/') path.erase(0, 1);
      return path;
    }
  }
  return std::nullopt;
}

// --- ListedNames ---------------------------------------------------------------

std::size_t ListedNames::slot_of(std::string_view name, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.position == 0) return i;
    if (slot.hash == tag) {
      const char* stored = names_.data() + slot.position - 1;
      if (static_cast<unsigned char>(stored[0]) == name.size() &&
          std::memcmp(stored + 1, name.data(), name.size()) == 0) {
        return i;
      }
    }
  }
}

ListedNames::Entry ListedNames::find(std::string_view name, std::uint64_t hash) const {
  if (slots_.empty() || name.size() > kMaxNameLength) return {};
  const Slot& slot = slots_[slot_of(name, hash)];
  if (slot.position == 0) return {};
  Entry entry{slot.listed, 0};
  if (!confirm_.empty()) {
    const auto found = confirm_.find(slot.position);
    if (found != confirm_.end()) entry.confirm = found->second;
  }
  return entry;
}

void ListedNames::reserve(std::size_t more) {
  std::size_t size = slots_.size();
  if ((used_ + more) * 2 <= size) return;
  if (size < 64) size = 64;
  while ((used_ + more) * 2 > size) size *= 2;
  grow(size);
}

void ListedNames::grow(std::size_t size) {
  std::vector<Slot> old(size);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.position == 0) continue;
    std::size_t i = slot.hash & mask;  // the low bits of the hash are the slot's
    while (slots_[i].position != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void ListedNames::add(std::string_view name, std::uint64_t hash, unsigned source, bool confirm) {
  ++generation_;
  if ((used_ + 1) * 2 > slots_.size()) grow(slots_.size() < 64 ? 64 : slots_.size() * 2);
  Slot& slot = slots_[slot_of(name, hash)];
  if (slot.position == 0) {
    slot.hash = static_cast<std::uint32_t>(hash);
    slot.position = static_cast<std::uint32_t>(names_.size() + 1);
    names_.push_back(static_cast<char>(name.size()));
    names_.insert(names_.end(), name.begin(), name.end());
    ++used_;
  }
  const std::uint64_t bit = std::uint64_t{1} << source;
  slot.listed |= bit;
  if (confirm) confirm_[slot.position] |= bit;
}

// --- PrtdirIndex ---------------------------------------------------------------

PrtdirIndex::PrtdirIndex(std::string value, bool may_open)
    : value_(std::move(value)),
      probe_prefix_("/" + value_ + "/"),
      state_(may_open ? State::kUnopened : State::kStatOnly),
      own_(std::make_unique<ListedNames>()),
      listing_(own_.get()) {}

PrtdirIndex::PrtdirIndex(std::string value, ListedNames* shared, unsigned source)
    : value_(std::move(value)),
      probe_prefix_("/" + value_ + "/"),
      listing_(shared),
      source_(source) {}

PrtdirIndex::~PrtdirIndex() {
  if (fd_ >= 0) ::close(fd_);
}

PrtdirIndex::PrtdirIndex(PrtdirIndex&& other) noexcept
    : value_(std::move(other.value_)),
      probe_prefix_(std::move(other.probe_prefix_)),
      state_(other.state_),
      listed_(other.listed_),
      unlistable_(other.unlistable_),
      fd_(other.fd_),
      entries_(other.entries_),
      probes_(other.probes_),
      next_check_(other.next_check_),
      own_(std::move(other.own_)),
      listing_(other.listing_),
      source_(other.source_) {
  other.fd_ = -1;
  other.state_ = State::kUnopened;
}

std::string PrtdirIndex::port_dir(std::string_view name) const {
  // The probe path carries a "/" of its own; an absolute value needs none.
  const std::size_t skip = !value_.empty() && value_.front() == '/' ? 1 : 0;
  std::string dir;
  dir.reserve(probe_prefix_.size() - skip + name.size());
  dir.append(probe_prefix_, skip).append(name);
  return dir;
}

bool PrtdirIndex::stat_probe(std::string_view name) const {
  std::string path;
  path.reserve(probe_prefix_.size() + name.size());
  path.append(probe_prefix_).append(name);
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool PrtdirIndex::listable_name(std::string_view name) const {
  // A listing holds single, real names; a status call also resolves "." and
  // "..", walks below a "/", stops at a NUL and refuses overlong paths. The
  // same names are the ones a status call relative to the directory answers
  // alike.
  return is_port_name(name) && probe_prefix_.size() + name.size() < PATH_MAX;
}

void PrtdirIndex::open_directory() {
  state_ = State::kStatOnly;
  const std::string dir = probe_prefix_.substr(0, probe_prefix_.size() - 1);  // "/" + value
  if (dir.find('\0') != std::string::npos) return;  // the status call sees a shorter path
  fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    // Failures that every path below the directory shares mean it holds
    // nothing; any other (a lack of read permission, of descriptors or
    // memory) leaves each name to the status call.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG) {
      state_ = State::kEmpty;
    }
    return;
  }
  // Looking up "." needs search permission, as every name below does.
  struct stat st;
  if (::fstatat(fd_, ".", &st, 0) != 0) {
    if (errno == EACCES) state_ = State::kEmpty;
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // Ports are directories, so the link count tells their number where the
  // file system keeps it; else the size gives an idea.
  entries_ = st.st_nlink > 2 ? static_cast<std::size_t>(st.st_nlink) - 2
                             : static_cast<std::size_t>(st.st_size) / 32 + 1;
  state_ = State::kOpen;
}

bool PrtdirIndex::worth_listing(const std::optional<Pace>& pace) {
  // Costs in status calls: listing a directory costs about 20 of them and
  // 0.7 for each entry (measured on an overlay of real ports trees). List
  // once the tests still expected here, at the share of lookups that
  // reached this directory so far, would cost more; or once the tests
  // already spent here have cost as much as the listing, which bounds the
  // waste whatever the rest of the run does. The projection is first made
  // after a few tests, then each time their number doubles.
  if (!pace) return true;
  constexpr double kListFixed = 20.0;
  constexpr double kListPerEntry = 0.7;
  constexpr std::size_t kFirstCheck = 4;
  const double cost = kListFixed + kListPerEntry * static_cast<double>(entries_);
  if (static_cast<double>(probes_) > cost) return true;
  if (probes_ < std::max(next_check_, kFirstCheck)) return false;
  next_check_ = probes_ * 2;
  const std::size_t done = pace->done > 0 ? pace->done : 1;
  return static_cast<double>(probes_) * static_cast<double>(pace->left) /
             static_cast<double>(done) >
         cost;
}

void PrtdirIndex::take_listing() {
  // The raw listing goes through a scratch buffer; what stays is packed.
  constexpr std::size_t kChunk = 64 * 1024;
  std::size_t capacity = kChunk;
  std::size_t used = 0;
  std::unique_ptr<char[]> buffer(new char[capacity]);
  for (;;) {
    if (capacity - used < 4096) {  // room for at least one more entry
      std::unique_ptr<char[]> larger(new char[capacity * 2]);
      std::memcpy(larger.get(), buffer.get(), used);
      buffer = std::move(larger);
      capacity *= 2;
    }
    const ssize_t n = ::getdents64(fd_, buffer.get() + used, capacity - used);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      unlistable_ = true;  // the status calls go on answering
      return;
    }
    used += static_cast<std::size_t>(n);
  }

  // The table grows once for the whole listing. A name longer than any the
  // system allows would not fit it: the status calls answer then.
  std::size_t count = 0;
  for (std::size_t off = 0; off < used;) {
    const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.get() + off);
    off += entry->d_reclen;
    if (std::strlen(entry->d_name) > ListedNames::kMaxNameLength) {
      unlistable_ = true;
      return;
    }
    ++count;
  }
  listing_->reserve(count);
  for (std::size_t off = 0; off < used;) {
    const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.get() + off);
    off += entry->d_reclen;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    listing_->add(name, ListedNames::hash(name), source_,
                  entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN);
  }
  listed_ = true;
}

bool PrtdirIndex::holds(std::string_view name, std::optional<Pace> pace) {
  // Names such as "" reach the directory itself, which needs no search
  // permission on it, so they always go to the status call.
  if (!is_port_name(name)) return stat_probe(name);
  Query query(name);
  return holds_port_name(query, pace);
}

bool PrtdirIndex::holds_port_name(Query& query, const std::optional<Pace>& pace) {
  const std::string_view name = query.name;
  if (probe_prefix_.size() + name.size() >= kPathMax) return stat_probe(name);
  if (state_ == State::kUnopened) open_directory();
  if (state_ == State::kEmpty) return false;
  if (state_ == State::kStatOnly) return stat_probe(name);
  ++probes_;
  if (!listed_ && !unlistable_ && worth_listing(pace)) take_listing();
  struct stat st;
  if (!listed_) {
    scratch_.assign(name);
    return ::fstatat(fd_, scratch_.c_str(), &st, 0) == 0;
  }
  if (query.table != listing_ || query.generation != listing_->generation()) {
    query.table = listing_;
    query.generation = listing_->generation();
    query.entry = listing_->find(name, query.hash);
  }
  const std::uint64_t bit = std::uint64_t{1} << source_;
  if ((query.entry.listed & bit) == 0) return false;
  if ((query.entry.confirm & bit) == 0) return true;
  scratch_.assign(name);
  return ::fstatat(fd_, scratch_.c_str(), &st, 0) == 0;  // the link's target decides
}

std::optional<std::string> PrtdirIndex::read_pkgfile_version(std::string_view name,
                                                              BoundedReader& reader) {
  constexpr std::string_view kFile = "/Pkgfile";
  if (state_ == State::kOpen && listable_name(name) &&
      probe_prefix_.size() + name.size() + kFile.size() < PATH_MAX) {
    scratch_.assign(name).append(kFile);
    auto version = read_pkgfile_version_at(reader, fd_, scratch_.c_str());
    return version ? std::move(version).value() : std::nullopt;
  }
  std::string path = port_dir(name);
  path.append(kFile);
  auto version = read_pkgfile_version_at(reader, AT_FDCWD, path.c_str());
  return version ? std::move(version).value() : std::nullopt;
}

// --- PortRepositories ------------------------------------------------------------

PortRepositories::PortRepositories(std::string conf_path)
    : conf_path_(std::move(conf_path)),
      listed_(std::make_unique<ListedNames>()),
      pkgfile_(kMaxPkgfileSize) {}

PrtdirIndex* PortRepositories::holder(std::string_view package_name) {
  if (!conf_read_) {
    conf_read_ = true;
    auto read = read_prtdirs(conf_path_);  // a configuration that cannot be opened holds no prtdir
    if (auto* values = std::get_if<std::vector<std::string>>(&read)) {
      prtdirs_.reserve(values->size());
      for (std::string& value : *values) {
        const std::size_t k = prtdirs_.size();
        if (k < ListedNames::kMaxSources) {
          prtdirs_.emplace_back(std::move(value), listed_.get(), static_cast<unsigned>(k));
        } else {
          prtdirs_.emplace_back(std::move(value), k < kMaxOpenPrtdirs);
        }
      }
    }
  }
  if (!is_port_name(package_name)) return nullptr;
  ++lookups_;
  std::optional<PrtdirIndex::Pace> pace;
  if (expected_lookups_) {
    pace = PrtdirIndex::Pace{lookups_, *expected_lookups_ > lookups_ ? *expected_lookups_ - lookups_ : 0};
  }
  // The prtdirs that are listed (or hold nothing) are answered by one
  // lookup of the name in the shared table, a bit test each, and passed over
  // together where they do not hold it; the others are asked in turn.
  PrtdirIndex::Query query(package_name);
  const std::uint64_t fast = package_name.size() < settled_name_limit_ ? settled_ : 0;
  std::uint64_t hits = 0, confirm = 0;
  if (fast != 0) {
    const ListedNames::Entry entry = listed_->find(package_name, query.hash);
    hits = entry.listed & fast;
    confirm = entry.confirm & fast;
  }
  for (std::size_t k = 0; k < prtdirs_.size(); ++k) {
    if (k < ListedNames::kMaxSources) {
      const std::uint64_t ask = (~fast | hits) & (~std::uint64_t{0} << k);
      if (ask == 0) {
        k = ListedNames::kMaxSources - 1;  // none of the first that is left holds it
        continue;
      }
      k = static_cast<std::size_t>(__builtin_ctzll(ask));
      if (k >= prtdirs_.size()) break;
    }
    const std::uint64_t bit = k < ListedNames::kMaxSources ? std::uint64_t{1} << k : 0;
    PrtdirIndex& prtdir = prtdirs_[k];
    // A link or an entry of unknown type goes on to the status call.
    if ((hits & bit) != 0 && (confirm & bit) == 0) return &prtdir;
    if (prtdir.holds_port_name(query, pace)) return &prtdir;
    if (bit != 0 && (settled_ & bit) == 0 && prtdir.settled_for(0)) {
      settled_ |= bit;
      settled_name_limit_ = std::min(settled_name_limit_, prtdir.name_limit());
    }
  }
  return nullptr;
}

std::optional<std::string> PortRepositories::find_ports_in_repositories(
    std::string_view package_name) {
  PrtdirIndex* prtdir = holder(package_name);
  if (prtdir == nullptr) return std::nullopt;
  return prtdir->port_dir(package_name);
}

std::optional<std::string> PortRepositories::available_version(std::string_view package_name) {
  PrtdirIndex* prtdir = holder(package_name);
  if (prtdir == nullptr) return std::nullopt;
  return prtdir->read_pkgfile_version(package_name, pkgfile_);
}

}  // namespace dovi
