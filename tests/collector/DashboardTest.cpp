// The dashboard in headless Chromium, on a collector that received the demo's session: the
// rendered DOM is read back; a screenshot is left in the build directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "collector/server/LocalCollector.h"
#include "tests/support/TestPlatform.h"

namespace qxlog::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

TEST(DashboardTest, ShowsTheDemoSessionInAHeadlessBrowser) {
  std::string browser = "/usr/bin/chromium";
  if (!std::filesystem::exists(browser)) browser = "/usr/bin/chromium-browser";
  if (!std::filesystem::exists(browser)) GTEST_SKIP() << "chromium is not installed";
  char pattern[] = "/tmp/qxlog-dashboard-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  collector::LocalCollectorOptions options;
  options.database = std::string(pattern) + "/collector.db";
  options.collector.key = "demo-key-0123456";
  options.collector.pushIntervalTime = 1000;
  options.collector.pushIntervalNumber = 50;
  options.output = collector::Output::kQuiet;
  options.apiToken = "dashboard-token-7";
  std::FILE* log = std::tmpfile();
  options.log = log;
  std::string error;
  auto collector = collector::LocalCollector::start(options, error);
  ASSERT_TRUE(collector) << error;
  Finished demo = run(std::string(QXLOG_TEST_DEMO) +
                      " --quiet --api-token dashboard-token-7 --server " + collector->baseUrl());
  ASSERT_EQ(demo.status, 0) << demo.output;
  // Two end-of-play summaries of one title, one of them failed.
  for (const char* failed : {"0", "1"}) {
    collector::DiagnosisRow diagnosis;
    diagnosis.device = "summary-device";
    Dictionary report;
    report.set("play_summary", Value(strings({{"movie_id", "title-77"},
                                              {"startup_ms", "400"},
                                              {"played_ms", "9000"},
                                              {"failed", failed},
                                              {"cause", *failed == '1' ? "decoder lost" : ""}})));
    diagnosis.report = Value(report);
    collector->store().storeDiagnosis(diagnosis);
  }

  const std::string flags =
      " --headless=new --no-sandbox --disable-gpu --hide-scrollbars "
      "--window-size=1280,1700 --virtual-time-budget=4000 ";
  // The browser logs in with the token as the password of HTTP Basic; the
  // page's own requests to /api/* then carry it too.
  const std::string page =
      "http://viewer:dashboard-token-7@127.0.0.1:" + std::to_string(collector->port()) + "/";
  Finished refused = run(browser + flags + "--dump-dom " + collector->baseUrl() + "/ 2>/dev/null");
  EXPECT_THAT(refused.output, Not(HasSubstr("data-loaded")));
  Finished shown = run(browser + flags + "--dump-dom " + page + " 2>/dev/null");
  ASSERT_EQ(shown.status, 0);
  const std::string& dom = shown.output;
  EXPECT_THAT(dom, HasSubstr("data-loaded=\"1\""));
  // The records table, named by type with the legend beside each key.
  EXPECT_GE(count(dom, "<td>action</td>"), 3u);
  EXPECT_THAT(dom, HasSubstr("average rate since the start, KB/s"));
  // Charts painted by Chart.js, served by the collector itself.
  // (data-drawn counts the pixels in the data's colour; a legend alone has
  // a few hundred, the demo's bars thousands.)
  for (const std::string id : {"perType", "perMinute"}) {
    const std::size_t tag = dom.find("id=\"" + id + "\"");
    const std::size_t drawn = dom.find("data-drawn=\"", tag);
    ASSERT_LT(drawn, dom.find('>', tag)) << id;  // in the chart's own tag
    EXPECT_GT(std::stoi(dom.substr(drawn + 12)), 3000) << id;
  }
  // Each play with its actions on a timeline, the buffering span among them.
  EXPECT_EQ(count(dom, "class=\"play\""), 3u);
  EXPECT_EQ(count(dom, "class=\"action op5\""), 1u);
  // The title table and the failures by cause.
  EXPECT_THAT(
      dom,
      HasSubstr("<tr class=\"title\"><td class=\"key\">title-77</td><td>2</td><td>400 ms</td>"));
  EXPECT_THAT(dom, HasSubstr("<td>decoder lost</td><td>1</td>"));
  // A filter in the page's URL applies to every table.
  Finished filtered = run(browser + flags + "--dump-dom '" + page + "?title=other' 2>/dev/null");
  EXPECT_THAT(filtered.output, HasSubstr("data-loaded=\"1\""));
  EXPECT_THAT(filtered.output, HasSubstr("value=\"other\""));
  EXPECT_THAT(filtered.output, Not(HasSubstr("class=\"play\"")));
  EXPECT_THAT(filtered.output, Not(HasSubstr("title-77")));

  const std::string screenshot = std::string(QXLOG_TEST_ARTIFACTS) + "/dashboard.png";
  std::filesystem::remove(screenshot);
  run(browser + flags + "--screenshot=" + screenshot + " " + page);
  EXPECT_GT(std::filesystem::file_size(screenshot), 20000u);
  collector.reset();
  std::fclose(log);
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace qxlog::testing
