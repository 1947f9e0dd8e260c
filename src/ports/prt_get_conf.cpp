#include "ports/prt_get_conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/text.h"

namespace dovi {

std::vector<std::string> parse_prtdirs(LineReader& lines) {
  constexpr std::string_view kKey = "prtdir ";
  std::vector<std::string> prtdirs;
  std::string_view line;
  while (lines.next(line) == LineReader::Status::kLine) {
    if (line.starts_with(kKey)) prtdirs.emplace_back(trim_white_space(line.substr(kKey.size())));
  }
  return prtdirs;
}

std::variant<std::vector<std::string>, IoError> read_prtdirs(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return IoError::from_errno();
  LineReader lines(fd);
  std::vector<std::string> prtdirs = parse_prtdirs(lines);
  ::close(fd);
  return prtdirs;
}

std::optional<std::string> find_port_dir(const std::vector<std::string>& prtdirs,
                                         std::string_view package_name) {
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

PortRepositories::PortRepositories(std::string conf_path) : conf_path_(std::move(conf_path)) {}

std::optional<std::string> PortRepositories::find_ports_in_repositories(
    std::string_view package_name) {
  if (!prtdirs_) prtdirs_ = read_prtdirs(conf_path_);
  const auto* prtdirs = std::get_if<std::vector<std::string>>(&*prtdirs_);
  if (prtdirs == nullptr) return std::nullopt;
  return find_port_dir(*prtdirs, package_name);
}

}  // namespace dovi
