/*
 * Compares whole metrics texts, byte for byte, with texts put together from shared pieces. The
 * help constants hold the head of each family, errors writes the three error lines, and
 * metrics_text joins the pieces in the order the writer uses. A test therefore states only the
 * parts that matter to it. Label escaping is tested directly and also through whole reports.
 */
#include "format/metrics.h"

#include <gtest/gtest.h>

namespace dovi {
namespace {

// The heads are spelled out here instead of being taken from the code under test, so a changed
// help text or type on one side alone fails the comparisons.
const std::string kPendingHelp =
    "# HELP dovi_updates_pending Installed packages whose version differs from the ports tree.\n"
    "# TYPE dovi_updates_pending gauge\n";
const std::string kInfoHelp =
    "# HELP dovi_update_info An installed package whose version differs from the ports tree, "
    "with its installed and available version.\n"
    "# TYPE dovi_update_info gauge\n";
const std::string kErrorHelp =
    "# HELP dovi_error 1 when the last check could not read the source named by reason, else 0.\n"
    "# TYPE dovi_error gauge\n";
const std::string kMissingHelp =
    "# HELP dovi_prtdir_missing 1 for each prtdir of prt-get.conf that is not a directory, so "
    "that no port is found there.\n"
    "# TYPE dovi_prtdir_missing gauge\n";
const std::string kTimeHelp =
    "# HELP dovi_last_check_timestamp_seconds When the last check ran, in seconds since the Unix "
    "epoch.\n"
    "# TYPE dovi_last_check_timestamp_seconds gauge\n";

// The arguments are 0 or 1, in the order the series are written. Each later literal opens with the
// line feed that ends the line before it.
std::string errors(int database, int prt_get_conf, int cache_path) {
  return kErrorHelp + "dovi_error{reason=\"database\"} " + std::to_string(database) +
         "\ndovi_error{reason=\"prt_get_conf\"} " + std::to_string(prt_get_conf) +
         "\ndovi_error{reason=\"cache_path\"} " + std::to_string(cache_path) + "\n";
}

// The whole text: the count, the update series, the errors, the missing
// prtdirs, the time.
std::string metrics_text(int pending, const std::string& updates, const std::string& errs,
                         const std::string& time, const std::string& missing = "") {
  // Nothing is put between the pieces, so each argument must be whole lines with their line feeds,
  // or empty. `missing` comes last as a parameter, for its default, but stands before the time in
  // the text.
  return kPendingHelp + "dovi_updates_pending " + std::to_string(pending) + "\n" + kInfoHelp +
         updates + errs + kMissingHelp + missing + kTimeHelp + time;
}

// The three rows cover both fallbacks: ghost has no available version and shows N/A, vim has no
// installed version and shows unknown.
TEST(Metrics, EveryFamilyWithItsHelpAndType) {
  const Report report{{{"curl", "8.4.0-1", "8.5.0-1"},
                       {"ghost", "1.0-1", std::nullopt},
                       {"vim", std::nullopt, "9.1-1"}},
                      std::nullopt,
                      std::nullopt,
                      {}};
  EXPECT_EQ(metrics_output(report, 1767225600),
            metrics_text(
                3,
                "dovi_update_info{package=\"curl\",installed=\"8.4.0-1\",available=\"8.5.0-1\"} 1\n"
                "dovi_update_info{package=\"ghost\",installed=\"1.0-1\",available=\"N/A\"} 1\n"
                "dovi_update_info{package=\"vim\",installed=\"unknown\",available=\"9.1-1\"} 1\n",
                errors(0, 0, 0), "dovi_last_check_timestamp_seconds 1767225600\n"));
  // Nothing to list, and a clock before the epoch: the families stay, the
  // time's series goes.
  EXPECT_EQ(metrics_output(Report{}, std::nullopt), metrics_text(0, "", errors(0, 0, 0), ""));
}

TEST(Metrics, ErrorStates) {
  struct Case {
    const char* what;
    Report report;
    std::string expected;
  };
  const std::string time = "dovi_last_check_timestamp_seconds 5\n";
  // A report lists its rows, the installed error, the ports error and the missing prtdirs. The
  // error texts do not reach the metrics: their presence alone turns a 0 into a 1.
  const Case cases[] = {
      {"database",
       {{}, "IO error: x", std::nullopt, {}},
       metrics_text(0, "", errors(1, 0, 0), time)},
      {"prt-get.conf: every row N/A, still listed",
       {{{"bash", "5.2-1", std::nullopt}}, std::nullopt, "Cannot read /etc/prt-get.conf: x", {}},
       metrics_text(1,
                    "dovi_update_info{package=\"bash\",installed=\"5.2-1\",available=\"N/A\"} 1\n",
                    errors(0, 1, 0), time)},
      {"both",
       {{}, "IO error: x", "Cannot read /etc/prt-get.conf: x", {}},
       metrics_text(0, "", errors(1, 1, 0), time)},
  };
  for (const Case& c : cases) EXPECT_EQ(metrics_output(c.report, 5), c.expected) << c.what;
  // Stopping early sets the third flag alone, which no report can set.
  EXPECT_EQ(metrics_stop_output(5), metrics_text(0, "", errors(0, 0, 1), time));
}

// A prtdir value that names no directory has a series, its label escaped;
// values that escape alike give one. The count and the errors stay.
TEST(Metrics, MissingPrtdirsHaveASeriesEach) {
  // The first value keeps its spaces and its "#", as label text needs no escape for them. The last
  // two differ only in a control character that becomes "?", so four values give three series.
  const Report report{{{"dwm", "6.4-1", std::nullopt}},
                      std::nullopt,
                      std::nullopt,
                      {"/usr/ports/core   # the core collection", "/usr/local/ports/mine:dwm",
                       "/a\"b\x01", "/a\"b\x02"}};
  EXPECT_EQ(
      metrics_output(report, 5),
      metrics_text(1, "dovi_update_info{package=\"dwm\",installed=\"6.4-1\",available=\"N/A\"} 1\n",
                   errors(0, 0, 0), "dovi_last_check_timestamp_seconds 5\n",
                   "dovi_prtdir_missing{prtdir=\"/usr/ports/core   # the core collection\"} 1\n"
                   "dovi_prtdir_missing{prtdir=\"/usr/local/ports/mine:dwm\"} 1\n"
                   "dovi_prtdir_missing{prtdir=\"/a\\\"b?\"} 1\n"));
}

// Covers each escape alone and next to others. A backslash, a quote and a line feed in a row show
// that no escape is itself escaped again.
TEST(Metrics, LabelValuesAreEscaped) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string expected;
  };
  // The case with a NUL is built as a std::string, because a plain literal would end there; its
  // ESC, carriage return, DEL and NUL give four "?". TAB stays. The two bytes C2 9B are one
  // character and give one "?", while FF and the C3 cut off at the end each give U+FFFD. Literals
  // are split so that a hex escape does not take in letters that follow, as \x9B would the c, a
  // and f of "caf".
  const Case cases[] = {
      {"plain-1.0_2+x", "plain-1.0_2+x"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"a\\n", "a\\\\n"},  // a backslash and an n, not a line feed
      {"a\nb\n", "a\\nb\\n"},
      {"\\\"\n", "\\\\\\\"\\n"},
      {"\x1B[2J\r\x7F"s + '\0' + "x", "?[2J???x"},
      {"tab\there", "tab\there"},
      {"c1\xC2\x9B"
       "caf\xC3\xA9",
       "c1?caf\xC3\xA9"},
      {"bad\xFF"
       "utf\xC3",
       "bad\xEF\xBF\xBDutf\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(metrics_label_value(c.text), c.expected) << c.text;
}

// A collector refuses a series given twice: rows whose labels come out the
// same (a name listed twice, or control characters both shown as "?") give
// one series, while the count stays the number of rows.
TEST(Metrics, RowsWithTheSameLabelsGiveOneSeries) {
  // The first two rows meet as "a?", the next two are equal from the start, and the last differs
  // by its version: five rows, three series.
  const Report report{{{"a\x01", "1", std::nullopt},
                       {"a\x02", "1", std::nullopt},
                       {"a", "1", std::nullopt},
                       {"a", "1", std::nullopt},
                       {"a", "2", std::nullopt}},
                      std::nullopt,
                      std::nullopt,
                      {}};
  EXPECT_EQ(metrics_output(report, 5),
            metrics_text(5,
                         "dovi_update_info{package=\"a?\",installed=\"1\",available=\"N/A\"} 1\n"
                         "dovi_update_info{package=\"a\",installed=\"1\",available=\"N/A\"} 1\n"
                         "dovi_update_info{package=\"a\",installed=\"2\",available=\"N/A\"} 1\n",
                         errors(0, 0, 0), "dovi_last_check_timestamp_seconds 5\n"));
}

}  // namespace
}  // namespace dovi
