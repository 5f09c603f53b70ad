// The real installer page in the real web engine: shown in a frame of the probe build with a
// chosen preferred language (and text scale), driven through its views by the events the native
// side sends, and looked at as a person would: direction and mirroring, what is cut off, how the
// captions break, the error line's contrast, and whether its fonts have every letter it shows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/gui_session.h"

namespace fetchwell::gui {
namespace {

using Json = nlohmann::json;

struct PageRun {
  std::string viewport;
  std::string lang;
  Json captions, download, dialog, error, contrast, failure, lacking;
  std::string get_info;
};

// Shows the installer page with the preferred language `lang`; `fonts` lists catalogue codes
// whose texts are checked against the page's fonts, and then every language's texts are also
// laid out in the error view.
PageRun show_page(const std::string& lang, const EnvChanges& env = {},
                  const std::string& fonts = "") {
  GuiSession session;
  std::string entry = "/installer.html?lang=" + lang;
  if (!fonts.empty()) entry += "&fit&fonts=" + fonts;
  auto app = session.start_probe(entry, env);
  const bool done = session.wait_for_probe("done", 120s);
  EXPECT_TRUE(done) << lang << ": " << session.probe_value("page error") << app->output()
                    << app->errors();
  if (!done) return {};
  session.keep_screenshot("installer-page-" + lang);
  const auto json = [&](const char* key) { return Json::parse(session.probe_value(key)); };
  return {session.probe_value("page viewport"),
          session.probe_value("page lang"),
          json("captions"),
          json("download"),
          json("dialog"),
          json("error"),
          json("error contrast"),
          json("failure"),
          json("fonts lack"),
          session.probe_value("getInfo")};
}

TEST(ShellGuiInstallerPage, LeftToRightLanguagesKeepTheirLayoutAndEveryLetterIsInThePagesFonts) {
  // Every catalogue language written in the Latin or Cyrillic alphabets, which the page's own
  // fonts carry; the sentinel's Georgian letters they do not, which shows the check can fail.
  const std::string codes =
      "az,br,bs,ca,cs,da,de,en,es,eu,fi,fil,fr,gl,hr,hu,id,it,jv,ms,mt,nl,no,pl,pt,ro,sk,sv,tr,"
      "vi,zu,bg,mk,ru,ua,sentinel";
  const auto run = show_page("en-US", {}, codes);
  EXPECT_EQ(run.lang, "en ltr");
  ASSERT_TRUE(run.lacking.is_object());
  for (const auto& [code, letters] : run.lacking.items()) {
    if (code == "sentinel") continue;
    EXPECT_EQ(letters, "") << code << " needs letters the page's fonts lack";
  }
  EXPECT_EQ(run.lacking.value("sentinel", ""), "ქართ");

  const auto& d = run.download;
  EXPECT_EQ(d["fill"]["left"], d["bar"]["left"]) << "the bar fills from the left";
  EXPECT_LT(d["status"]["left"], d["speed"]["left"]) << "status at the left, speed at the right";
  EXPECT_EQ(d["live"], "status");
  EXPECT_LT(run.dialog["quit"]["left"], run.dialog["continue"]["left"]);
  EXPECT_GT(run.dialog["cross"]["left"], run.dialog["continue"]["left"])
      << "the cross at the right";
  EXPECT_EQ(run.dialog["crossName"], "Close");
  EXPECT_EQ(run.dialog["continueName"], "Continue");
  EXPECT_EQ(run.error["focused"], true) << "Retry takes the focus";
  for (const auto& caption : run.captions) EXPECT_EQ(caption["align"], "start");
  EXPECT_EQ(run.failure["visible"], "all visible");
  EXPECT_EQ(run.failure["fit"], "all fit") << "every language's longest texts in the error view";
  EXPECT_EQ(run.failure["details"], "all visible");
  EXPECT_EQ(run.failure["expanded"], "true");
}

TEST(ShellGuiInstallerPage, RightToLeftLanguagesMirrorTheViews) {
  for (const char* lang : {"he-IL", "ar"}) {
    const auto run = show_page(lang);
    EXPECT_EQ(run.lang, std::string(lang).substr(0, 2) + " rtl") << lang;
    const auto& d = run.download;
    EXPECT_EQ(d["fill"]["right"], d["bar"]["right"]) << lang << ": the bar fills from the right";
    EXPECT_GT(d["fill"]["left"], d["bar"]["left"]) << lang << ": a part filled, not all";
    EXPECT_GT(d["status"]["right"], d["speed"]["right"]) << lang << ": status at the right";
    EXPECT_GT(run.dialog["quit"]["left"], run.dialog["continue"]["left"])
        << lang << ": Continue to the left of Quit";
    EXPECT_LT(run.dialog["cross"]["left"], run.dialog["continue"]["left"])
        << lang << ": the cross at the left";
    ASSERT_EQ(run.captions.size(), 3u) << lang;
    for (const auto& caption : run.captions) EXPECT_EQ(caption["align"], "start") << lang;
    EXPECT_EQ(run.error["visible"], "all visible") << lang;
    EXPECT_EQ(run.failure["visible"], "all visible") << lang;
    EXPECT_EQ(run.failure["details"], "all visible") << lang;
  }
}

// The real captions, in their boxes and in narrower ones: a line may end between words only.
TEST(ShellGuiInstallerPage, ChineseAndJapaneseCaptionsBreakBetweenWordsOnly) {
  struct Case {
    const char* lang;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"zh-CN",
       {"音乐", "服务", "下载", "歌曲", "专辑", "离线", "畅听", "转换", "格式", "保留", "原始",
        "音质", "标签"}},
      {"zh-TW",
       {"音樂", "服務", "下載", "歌曲", "專輯", "離線", "暢聽", "轉換", "格式", "保留", "原始",
        "音質", "標籤"}},
      {"ja-JP",
       {"音楽", "サービス", "アルバム", "ダウンロード", "オフライン", "再生", "変換", "形式",
        "音質", "タグ", "保持"}},
  };
  for (const auto& c : cases) {
    const auto run = show_page(c.lang);
    ASSERT_EQ(run.captions.size(), 3u) << c.lang;
    bool wrapped = false;
    for (const auto& caption : run.captions) {
      EXPECT_EQ(caption["fits"], true) << c.lang << ": " << caption.dump();
      for (const auto& lines : caption["layouts"]) {
        std::string whole;
        for (const auto& line : lines) whole += line.get<std::string>();
        wrapped = wrapped || lines.size() > 1;
        for (const auto& word : c.words) {
          if (whole.find(word) == std::string::npos) continue;
          bool kept = false;
          for (const auto& line : lines) {
            kept = kept || line.get<std::string>().find(word) != std::string::npos;
          }
          EXPECT_TRUE(kept) << c.lang << ": " << word << " split in " << lines.dump();
        }
      }
    }
    EXPECT_TRUE(wrapped) << c.lang << ": no caption wrapped, so nothing was tested";
  }
}

TEST(ShellGuiInstallerPage, LargeTextScalesTheWindowSoEveryControlStaysVisible) {
  struct Case {
    const char* text_scale;
    const char* viewport;
  };
  // At 3 the window would be 1764×1164, larger than the 1280×800 screen: it is kept to the
  // screen, and the page makes do with 426×266 of its pixels, the banner giving way first.
  const Case cases[] = {
      {"1.25", "588x388"}, {"1.5", "588x388"}, {"2", "588x388"}, {"3", "426x266"}};
  for (const auto& c : cases) {
    const auto run = show_page("en-US", {{"GDK_DPI_SCALE", c.text_scale}});
    EXPECT_EQ(run.viewport, c.viewport) << "text scale " << c.text_scale;
    EXPECT_EQ(run.get_info, "all visible") << "text scale " << c.text_scale;
    EXPECT_EQ(run.download["visible"], "all visible") << "text scale " << c.text_scale;
    EXPECT_EQ(run.dialog["visible"], "all visible") << "text scale " << c.text_scale;
    EXPECT_EQ(run.error["visible"], "all visible") << "text scale " << c.text_scale;
    EXPECT_EQ(run.failure["visible"], "all visible") << "text scale " << c.text_scale;
    EXPECT_EQ(run.failure["details"], "all visible") << "text scale " << c.text_scale;
  }
}

TEST(ShellGuiInstallerPage, TheErrorLineIsReadableInEveryTheme) {
  const auto run = show_page("en-US");
  ASSERT_EQ(run.contrast.size(), 4u) << run.contrast.dump();
  for (const auto& [theme, ratio] : run.contrast.items()) {
    EXPECT_GE(ratio.get<double>(), 4.5) << theme;
  }
}

}  // namespace
}  // namespace fetchwell::gui
