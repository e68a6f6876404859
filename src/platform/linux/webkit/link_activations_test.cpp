#include "platform/linux/webkit/link_activations.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace harmonova {
namespace {

constexpr std::uint64_t kMain = 1;
constexpr std::uint64_t kPlayer = 2;
const std::string kOutside = "https://outside.example/page";

LinkActivations::Activation inMain(const std::string& url, const std::string& target = "") {
  return {.frame = kMain, .mainFrame = true, .url = url, .target = target};
}

LinkActivations::Activation inPlayer(const std::string& url, const std::string& target = "") {
  return {.frame = kPlayer, .mainFrame = false, .url = url, .target = target};
}

TEST(LinkActivations, TheTargetFrameFollowsTheLinksFrameAndTarget) {
  struct Case {
    LinkActivations::Activation activation;
    TargetFrame want;
  };
  const Case cases[] = {
      {inMain(kOutside), TargetFrame::main},
      {inMain(kOutside, "_self"), TargetFrame::main},
      {inMain(kOutside, "_top"), TargetFrame::main},
      {inMain(kOutside, "_parent"), TargetFrame::main},
      {inMain(kOutside, "_blank"), TargetFrame::none},
      {inMain(kOutside, "player"), TargetFrame::sub},  // a named frame
      {inPlayer(kOutside), TargetFrame::sub},
      // The page decides a link's target; only WebKit decides which frame is
      // the main frame.
      {inPlayer(kOutside, "_top"), TargetFrame::sub},
      {inPlayer(kOutside, "_parent"), TargetFrame::sub},
      {inPlayer(kOutside, "_blank"), TargetFrame::none},
  };
  for (const Case& c : cases) {
    LinkActivations activations;
    activations.activated(c.activation);
    EXPECT_EQ(activations.take(kOutside, true), c.want) << c.activation.frame << " " << c.activation.target;
  }
}

TEST(LinkActivations, ANavigationBelongsOnlyToAnOpenActivationOfItsURL) {
  LinkActivations activations;
  // No activation: a script's click.
  EXPECT_EQ(activations.take(kOutside, true), std::nullopt);

  // Another URL is not this link's navigation; the link's own is, once.
  activations.activated(inMain(kOutside));
  EXPECT_EQ(activations.take("https://outside.example/other", true), std::nullopt);
  EXPECT_EQ(activations.take(kOutside, true), TargetFrame::main);
  EXPECT_EQ(activations.take(kOutside, true), std::nullopt);

  // A navigation no user gesture started is no activation, even of the link's
  // URL while its activation is open; the link's own navigation still is.
  activations.activated(inMain(kOutside));
  EXPECT_EQ(activations.take(kOutside, false), std::nullopt);
  EXPECT_EQ(activations.take(kOutside, true), TargetFrame::main);

  // Once the activation is over, nothing more belongs to it: a page that
  // stopped its link's navigation cannot use the activation later.
  activations.activated(inMain(kOutside));
  activations.ended(kMain);
  EXPECT_EQ(activations.take(kOutside, true), std::nullopt);
}

TEST(LinkActivations, ASubFramesActivationNeverMakesANavigationTheMainFrames) {
  LinkActivations activations;
  // The player's frame reports a link to the main frame's URL while the main
  // frame's own activation of it is still open: the player's report, being
  // the newer, is taken first, and as a sub-frame's.
  activations.activated(inMain(kOutside));
  activations.activated(inPlayer(kOutside, "_top"));
  EXPECT_EQ(activations.take(kOutside, true), TargetFrame::sub);
  EXPECT_EQ(activations.take(kOutside, true), TargetFrame::main);

  // The player's activation ending does not end the main frame's, and the
  // main frame's ending leaves the player nothing of it.
  activations.activated(inMain(kOutside));
  activations.activated(inPlayer(kOutside));
  activations.ended(kPlayer);
  EXPECT_EQ(activations.take(kOutside, true), TargetFrame::main);
  activations.activated(inMain(kOutside));
  activations.activated(inPlayer(kOutside, "_top"));
  activations.ended(kMain);
  EXPECT_EQ(activations.take(kOutside, true), TargetFrame::sub);
  EXPECT_EQ(activations.take(kOutside, true), std::nullopt);
}

}  // namespace
}  // namespace harmonova
