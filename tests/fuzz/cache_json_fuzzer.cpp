// Fuzz target for the cache record's JSON form. Whatever the decoder accepts
// must be what a document reader finds in the same text, must encode, by the
// writing rules, to bytes that decode to the same record, and must encode to
// the same bytes every time. A record made of arbitrary strings from the
// input must encode exactly when all its strings are valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "cache/cache_json.h"
#include "fuzz_support.h"

namespace {

using nlohmann::json;

// A time field: null gives no value, an integer that is not negative gives
// that value, anything else is invalid.
bool time_field(const json& value, std::optional<std::uint64_t>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return true;
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {  // "-0"
    out = 0;
    return true;
  }
  return false;
}

bool data_field(const json& value, dovi::InstalledPackageList& out) {
  if (!value.is_array()) return false;
  for (const json& entry : value) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string()) return false;
    if (entry[1].is_string()) {
      out.push_back({entry[0].get<std::string>(), entry[1].get<std::string>()});
    } else if (entry[1].is_null()) {
      out.push_back({entry[0].get<std::string>(), std::nullopt});
    } else {
      return false;
    }
  }
  return true;
}

// The record as a whole document read first and then inspected.
std::optional<dovi::CacheData> expected_record(std::string_view text) {
  // A NUL byte is neither whitespace nor allowed unescaped in a string, so
  // no valid text holds one (the document reader would stop at it).
  for (const char c : text) {
    if (c == '\0') return std::nullopt;
  }
  bool repeated_key = false;
  std::set<std::string> top_keys;
  const json document = json::parse(
      text.begin(), text.end(),
      [&](int depth, json::parse_event_t event, json& parsed) {
        // Keys at depth 1 belong to a top-level object.
        if (event == json::parse_event_t::key && depth == 1) {
          const std::string& key = parsed.get_ref<const std::string&>();
          if ((key == "data" || key == "timestamp" || key == "db_mod_time") &&
              !top_keys.insert(key).second) {
            repeated_key = true;
          }
        }
        return true;
      },
      /*allow_exceptions=*/false);
  if (document.is_discarded() || repeated_key) return std::nullopt;

  dovi::CacheData record;
  if (document.is_object()) {
    const auto data = document.find("data");
    if (data == document.end() || !data_field(*data, record.data)) return std::nullopt;
    const auto timestamp = document.find("timestamp");
    if (timestamp != document.end() && !time_field(*timestamp, record.timestamp)) {
      return std::nullopt;
    }
    const auto db_mod_time = document.find("db_mod_time");
    if (db_mod_time != document.end() && !time_field(*db_mod_time, record.db_mod_time)) {
      return std::nullopt;
    }
    return record;
  }
  if (document.is_array() && document.size() == 3 && data_field(document[0], record.data) &&
      time_field(document[1], record.timestamp) && time_field(document[2], record.db_mod_time)) {
    return record;
  }
  return std::nullopt;
}

// The writing rules, spelled out: compact, keys in order, only the required
// escapes, everything else as its bytes.
void put_string(std::string& out, std::string_view s) {
  out += '"';
  for (const char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void put_time(std::string& out, const std::optional<std::uint64_t>& value) {
  out += value ? std::to_string(*value) : "null";
}

std::string expected_encoding(const dovi::CacheData& record) {
  std::string out = "{\"data\":[";
  for (std::size_t i = 0; i < record.data.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    put_string(out, record.data[i].name);
    out += ',';
    if (record.data[i].version) {
      put_string(out, *record.data[i].version);
    } else {
      out += "null";
    }
    out += ']';
  }
  out += "],\"timestamp\":";
  put_time(out, record.timestamp);
  out += ",\"db_mod_time\":";
  put_time(out, record.db_mod_time);
  out += '}';
  return out;
}

// Encodes `record`, checks the bytes against the writing rules and reads
// them back.
void check_round_trip(const dovi::CacheData& record) {
  const auto encoded = dovi::encode_cache_data(record);
  FUZZ_CHECK(encoded.ok());
  const std::string& text = encoded.value();
  FUZZ_CHECK(text == expected_encoding(record));

  const auto decoded = dovi::decode_cache_data(text);
  FUZZ_CHECK(decoded.ok());
  FUZZ_CHECK(decoded.value() == record);
  const auto again = dovi::encode_cache_data(decoded.value());
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again.value() == text);
}

// A record whose names and versions are the input's LF-separated pieces,
// taken in pairs; an odd piece out gets no version. Its times come from the
// input's length.
dovi::CacheData record_of_pieces(std::string_view input) {
  dovi::CacheData record;
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = input.find('\n', start);
    pieces.emplace_back(input.substr(start, lf == std::string_view::npos ? lf : lf - start));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  for (std::size_t i = 0; i < pieces.size(); i += 2) {
    std::optional<std::string> version;
    if (i + 1 < pieces.size()) version = pieces[i + 1];
    record.data.push_back({pieces[i], version});
  }
  if (input.size() % 3 != 0) record.timestamp = ~std::uint64_t{0} - input.size();
  if (input.size() % 2 != 0) record.db_mod_time = input.size();
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto decoded = dovi::decode_cache_data(input);
  const std::optional<dovi::CacheData> record =
      decoded.ok() ? std::optional(std::move(decoded).value()) : std::nullopt;
  FUZZ_CHECK(record == expected_record(input));
  if (record) check_round_trip(*record);

  const dovi::CacheData made = record_of_pieces(input);
  bool all_valid = true;
  for (const dovi::InstalledPackage& package : made.data) {
    all_valid = all_valid && fuzz::valid_utf8(package.name) &&
                (!package.version || fuzz::valid_utf8(*package.version));
  }
  if (all_valid) {
    check_round_trip(made);
  } else {
    const auto encoded = dovi::encode_cache_data(made);
    FUZZ_CHECK(!encoded.ok());
    FUZZ_CHECK(encoded.error().kind == dovi::CacheError::Kind::Serialization);
  }
  return 0;
}
