#include "cache/cache_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "util/text.h"

namespace dovi {
namespace {

using nlohmann::json;

// Decodes a record straight from the parser's events, so the rules on keys,
// shapes and numbers are checked without building a document first.
class CacheRecordSax {
 public:
  // `expected_entries` sizes the list up front, so that it is not moved as
  // it grows.
  explicit CacheRecordSax(std::size_t expected_entries) : expected_entries_(expected_entries) {}

  std::optional<CacheData> take_result() {
    if (state_ != State::kDone) return std::nullopt;
    if (!in_array_ && !seen_[kData]) return std::nullopt;
    return std::move(record_);
  }

  bool null() {
    if (skipping()) return skip_scalar();
    if (state_ == State::kValue && slot_ != kData) return time_value(std::nullopt);
    if (state_ == State::kVersion) return advance_to(State::kEntryEnd);
    return false;
  }
  bool boolean(bool) { return skipping() && skip_scalar(); }
  bool number_integer(json::number_integer_t value) {
    if (skipping()) return skip_scalar();
    // Only "-0" reaches here with a value that is not negative.
    if (state_ == State::kValue && slot_ != kData && value >= 0) {
      return time_value(static_cast<std::uint64_t>(value));
    }
    return false;
  }
  bool number_unsigned(json::number_unsigned_t value) {
    if (skipping()) return skip_scalar();
    if (state_ == State::kValue && slot_ != kData) return time_value(value);
    return false;
  }
  bool number_float(json::number_float_t, const json::string_t&) {
    return skipping() && skip_scalar();
  }
  bool string(json::string_t& value) {
    if (skipping()) return skip_scalar();
    if (state_ == State::kName) {
      // The entry is made at its name: a list with an incomplete entry
      // fails to decode as a whole.
      record_.data.emplace_back().name = std::move(value);
      return advance_to(State::kVersion);
    }
    if (state_ == State::kVersion) {
      record_.data.back().version = std::move(value);
      return advance_to(State::kEntryEnd);
    }
    return false;
  }
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) {
    if (skipping()) return skip_open();
    if (state_ != State::kStart) return false;
    return advance_to(State::kKey);
  }
  bool key(json::string_t& key) {
    if (skipping()) return true;
    if (state_ != State::kKey) return false;
    if (key == "data") {
      slot_ = kData;
    } else if (key == "timestamp") {
      slot_ = kTimestamp;
    } else if (key == "db_mod_time") {
      slot_ = kDbModTime;
    } else {
      state_ = State::kSkip;
      skip_depth_ = 0;
      return true;
    }
    if (seen_[slot_]) return false;
    seen_[slot_] = true;
    return advance_to(State::kValue);
  }
  bool end_object() {
    if (skipping()) return skip_close();
    if (state_ != State::kKey) return false;
    return advance_to(State::kDone);
  }
  bool start_array(std::size_t) {
    if (skipping()) return skip_open();
    switch (state_) {
      case State::kStart:
        in_array_ = true;
        slot_ = kData;
        return advance_to(State::kValue);
      case State::kValue:
        if (slot_ != kData) return false;
        record_.data.reserve(expected_entries_);
        return advance_to(State::kDataList);
      case State::kDataList:
        return advance_to(State::kName);
      default:
        return false;
    }
  }
  bool end_array() {
    if (skipping()) return skip_close();
    switch (state_) {
      case State::kDataList:
        return value_done();
      case State::kEntryEnd:
        return advance_to(State::kDataList);
      case State::kArrayEnd:
        return advance_to(State::kDone);
      default:
        return false;
    }
  }
  bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

 private:
  enum Slot { kData = 0, kTimestamp = 1, kDbModTime = 2 };
  enum class State {
    kStart,     // before the record
    kKey,       // in the record object, before a key or its end
    kValue,     // before the value of slot_
    kSkip,      // inside the value of an unknown key
    kDataList,  // in "data", before an entry or its end
    kName,      // in an entry, before the name
    kVersion,   // in an entry, before the version
    kEntryEnd,  // in an entry, after the version
    kArrayEnd,  // in the record array, after its third element
    kDone,      // after the record
  };

  // Accepts the event and moves on to `next`.
  bool advance_to(State next) {
    state_ = next;
    return true;
  }

  bool skipping() const { return state_ == State::kSkip; }
  bool skip_scalar() {
    if (skip_depth_ == 0) state_ = State::kKey;
    return true;
  }
  bool skip_open() {
    ++skip_depth_;
    return true;
  }
  bool skip_close() {
    if (--skip_depth_ == 0) state_ = State::kKey;
    return true;
  }

  bool time_value(std::optional<std::uint64_t> value) {
    (slot_ == kTimestamp ? record_.timestamp : record_.db_mod_time) = value;
    return value_done();
  }

  // A record field is complete: on to the next key, or the next element of
  // the record array.
  bool value_done() {
    if (!in_array_) {
      state_ = State::kKey;
    } else if (slot_ == kDbModTime) {
      state_ = State::kArrayEnd;
    } else {
      slot_ = static_cast<Slot>(slot_ + 1);
      state_ = State::kValue;
    }
    return true;
  }

  std::size_t expected_entries_;
  State state_ = State::kStart;
  Slot slot_ = kData;
  bool in_array_ = false;
  bool seen_[3] = {false, false, false};
  int skip_depth_ = 0;
  CacheData record_;
};

// Appends `text` as a JSON string by the writing rules: the quote, the
// backslash and the control characters escaped (\b \t \n \f \r by
// name, the others as \u00xx), every other byte as it is.
void append_json_string(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // where the bytes not yet appended begin
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    out += '\\';
    switch (c) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '\b':
        out += 'b';
        break;
      case '\t':
        out += 't';
        break;
      case '\n':
        out += 'n';
        break;
      case '\f':
        out += 'f';
        break;
      case '\r':
        out += 'r';
        break;
      default:
        out += "u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, run);
  out += '"';
}

void append_time(std::string& out, std::optional<std::uint64_t> value) {
  out += value ? std::to_string(*value) : "null";
}

}  // namespace

Result<std::string, CacheError> encode_cache_data(const InstalledPackageList& data,
                                                  std::optional<std::uint64_t> timestamp,
                                                  std::optional<std::uint64_t> db_mod_time) {
  // The record's frame is fixed and each string is escaped straight into
  // the output, so no document of the whole list is built.
  std::size_t size = 64;
  for (const InstalledPackage& package : data) {
    size += package.name.size() + (package.version ? package.version->size() : 0) + 10;
  }
  std::string out;
  out.reserve(size);
  out += "{\"data\":[";
  for (std::size_t i = 0; i < data.size(); ++i) {
    const InstalledPackage& package = data[i];
    // JSON carries Unicode text only.
    if (!is_valid_utf8(package.name) || (package.version && !is_valid_utf8(*package.version))) {
      return CacheError::serialization("the name or version of entry " + std::to_string(i + 1) +
                                       " is not valid UTF-8");
    }
    out += i != 0 ? ",[" : "[";
    append_json_string(out, package.name);
    out += ',';
    if (package.version) {
      append_json_string(out, *package.version);
    } else {
      out += "null";
    }
    out += ']';
  }
  out += "],\"timestamp\":";
  append_time(out, timestamp);
  out += ",\"db_mod_time\":";
  append_time(out, db_mod_time);
  out += '}';
  return out;
}

Result<std::string, CacheError> encode_cache_data(const CacheData& record) {
  return encode_cache_data(record.data, record.timestamp, record.db_mod_time);
}

Result<CacheData, CacheError> decode_cache_data(std::string_view text) {
  const auto not_a_record = [] { return CacheError::serialization("not a cache record"); };
  // The parser takes a NUL byte for the end of its input, so a record
  // followed by one would pass. No JSON text holds one (a NUL in a string
  // is written escaped), so any NUL makes the text invalid.
  if (text.find('\0') != std::string_view::npos) return not_a_record();
  // An entry such as ["xorg-libx11","1.8.7-1"], takes about 24 bytes; a
  // list of shorter ones grows past the estimate, and a large file that is
  // mostly something else reserves no more than a big system's list.
  constexpr std::size_t kMostReserved = 1 << 16;
  CacheRecordSax sax(std::min(text.size() / 24, kMostReserved));
  try {
    if (!json::sax_parse(text, &sax, json::input_format_t::json, /*strict=*/true)) {
      return not_a_record();
    }
  } catch (const std::exception&) {
    return not_a_record();
  }
  std::optional<CacheData> record = sax.take_result();
  if (!record) return not_a_record();
  return std::move(*record);
}

}  // namespace dovi
