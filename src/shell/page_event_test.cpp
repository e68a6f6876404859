#include "shell/page_event.h"

#include <gtest/gtest.h>

#include <limits>

namespace harmonova {
namespace {

TEST(PageEvent, ScriptDispatchesTheCompactDetailUnderTheEventsName) {
  EXPECT_EQ(PageEvent::script("playback", Json{{"state", "paused"}}),
            R"(window.dispatchEvent(new CustomEvent('harmonova:playback',{detail:{"state":"paused"}}));)");
  // Keys keep their order; texts keep their letters; nested values stay as they are.
  EXPECT_EQ(PageEvent::script("download", Json{{"z", 1}, {"a", "Сохранено"}, {"l", Json::array({true, nullptr})}}),
            R"(window.dispatchEvent(new CustomEvent('harmonova:download',{detail:{"z":1,"a":"Сохранено","l":[true,null]}}));)");
}

TEST(PageEvent, ADetailWithoutJsonTextGivesNoScript) {
  const double inf = std::numeric_limits<double>::infinity();
  const Json bad[] = {
      {{"position", std::nan("")}},
      {{"list", Json::array({1, inf})}},
      {{"nested", {{"x", -inf}}}},
      {{"title", std::string("\xff\xfe")}},  // not UTF-8
      {{std::string("\xc3"), 1}},            // a key cut inside a letter
  };
  for (const Json& detail : bad) EXPECT_EQ(PageEvent::script("playback", detail), std::nullopt);
}

}  // namespace
}  // namespace harmonova
