// The dashboard in a real browser: headless Chromium loads the page of a
// collector that received the demo's session, runs its scripts, and the test
// reads the rendered DOM; a screenshot is left in the build directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "collector/server/LocalCollector.h"
#include "tests/support/TestPlatform.h"

namespace qxlog::testing {
namespace {

std::string chromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return "";
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

TEST(DashboardTest, ShowsTheDemoSessionInAHeadlessBrowser) {
  const std::string browser = chromium();
  if (browser.empty()) GTEST_SKIP() << "chromium is not installed";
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
    Dictionary summary;
    const std::pair<const char*, const char*> fields[] = {
        {"movie_id", "title-77"},
        {"startup_ms", "400"},
        {"played_ms", "9000"},
        {"failed", failed},
        {"cause", failed[0] == '1' ? "decoder lost" : ""}};
    for (const auto& [key, value] : fields) summary.set(key, Value(std::string(value)));
    Dictionary report;
    report.set("play_summary", Value(summary));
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
  EXPECT_EQ(refused.output.find("data-loaded"), std::string::npos) << refused.output.substr(0, 500);
  Finished shown = run(browser + flags + "--dump-dom " + page + " 2>/dev/null");
  ASSERT_EQ(shown.status, 0);
  const std::string& dom = shown.output;
  EXPECT_NE(dom.find("data-loaded=\"1\""), std::string::npos) << dom.substr(0, 2000);
  // The records table, named by type with the legend beside each key.
  EXPECT_GE(count(dom, "<td>action</td>"), 3u);
  EXPECT_NE(dom.find("average rate since the start, KB/s"), std::string::npos);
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
  EXPECT_NE(
      dom.find("<tr class=\"title\"><td class=\"key\">title-77</td><td>2</td><td>400 ms</td>"),
      std::string::npos);
  EXPECT_NE(dom.find("<td>decoder lost</td><td>1</td>"), std::string::npos);
  // A filter in the page's URL applies to every table.
  Finished filtered = run(browser + flags + "--dump-dom '" + page + "?title=other' 2>/dev/null");
  EXPECT_NE(filtered.output.find("data-loaded=\"1\""), std::string::npos);
  EXPECT_EQ(count(filtered.output, "class=\"play\""), 0u);
  EXPECT_EQ(count(filtered.output, "title-77"), 0u);
  EXPECT_NE(filtered.output.find("value=\"other\""), std::string::npos);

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
