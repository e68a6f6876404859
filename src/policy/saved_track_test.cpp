/*
 * Checks which JSON dictionaries become a SavedTrack and what that track reports, for its three
 * kinds: stream, catalog reference and local file. Page input goes through make, which answers
 * nullopt on refusal. A staged file enters through imported, and stored entries come back through
 * fromStored or decodeList, which throw JsonDecodingError instead. Tracks leave as object for
 * pages or as stored and encodeList for storage, and the form tests feed that output back into its
 * reader to see what survives. Rule tables stream each row's label into the failure message, so a
 * red test names the broken rule.
 */
#include "policy/saved_track.h"

#include <string>

#include <gtest/gtest.h>

#include "policy/media_policy.h"

namespace harmonova {
namespace {

// Taken from the policy so that the addresses below stay on the accepted origin if it changes. The
// constants build on one another and are initialized top to bottom, so this one must stay first.
const std::string kOrigin = MediaPolicy::origin().text();
// The number after /music/audio/ has to equal the track's id. The 456 address differs from this
// one only there, so a refusal of the mixed pair can come only from the id check.
const std::string kAudio123 = kOrigin + "/music/audio/123/0123456789abcdef01234567.mp3";
const std::string kAudio456 = kOrigin + "/music/audio/456/0123456789abcdef01234567.mp3";
const std::string kPage = "https://soundcloud.com/artist/song";
const std::string kLocalID = "local:0123abcd-4567-89ef-0123-456789abcdef";
// A reference id is "ref:" followed by the canonical page address, so editing kPage changes both
// sides of the comparison together.
const std::string kRefID = "ref:" + kPage;

// The parameter type fixes each inner brace pair as a key and its value, so a short list cannot be
// read as a JSON array. A repeated key keeps its last value.
Json dict(std::initializer_list<std::pair<const std::string, Json>> members) {
  Json out = Json::object();
  for (const auto& [key, value] : members) out[key] = value;
  return out;
}

// Throws because fatal gtest assertions work only in functions returning void. The exception ends
// the calling test and shows the refused dictionary.
SavedTrack must(const Json& dictionary) {
  std::optional<SavedTrack> track = SavedTrack::make(dictionary);
  if (!track) throw std::runtime_error("refused: " + dictionary.dump());
  return *track;
}

TEST(SavedTrackMake, StreamWithDefaults) {
  // The smallest accepted stream: id and audioUrl alone. A missing source selects the stream
  // rules, and the other fields take their defaults.
  const SavedTrack track = must(dict({{"id", "123"}, {"audioUrl", kAudio123}}));
  EXPECT_EQ(track.source(), "soundcloud");
  EXPECT_EQ(track.title(), "Без названия");
  EXPECT_EQ(track.artist(), "");
  EXPECT_EQ(track.duration(), 0);
  EXPECT_EQ(track.cover(), "");
  EXPECT_EQ(track.sourceUrl(), "");
  EXPECT_EQ(track.audioUrl(), kAudio123);
  EXPECT_EQ(track.fileExtension(), std::nullopt);
  EXPECT_FALSE(track.isLocal());
  EXPECT_FALSE(track.isCatalogReference());
}

TEST(SavedTrackMake, StreamRules) {
  struct Case {
    const char* what;
    Json dictionary;
    bool accepted;
    // Compared for accepted rows only, so refused rows leave it empty.
    std::string sourceUrl;
  };
  // An absent key and a bad value are treated differently. Without audioUrl, the audio address is
  // taken from url and no page is reported, but an audioUrl of "" is present and blocks that
  // fallback. Likewise a missing source means soundcloud while a null one is refused. A bad page
  // url costs only the page, since the stream can play without it.
  const Case kCases[] = {
      {"explicit soundcloud source", dict({{"id", "123"}, {"audioUrl", kAudio123}, {"source", "soundcloud"}}), true, ""},
      {"page url kept canonical",
       dict({{"id", "123"}, {"audioUrl", kAudio123}, {"url", "https://www.soundcloud.com/artist/song/"}}), true, kPage},
      {"bad page url dropped", dict({{"id", "123"}, {"audioUrl", kAudio123}, {"url", "https://x.example/a/b"}}), true,
       ""},
      {"audio taken from url", dict({{"id", "123"}, {"url", kAudio123}}), true, ""},
      {"extra keys ignored", dict({{"id", "123"}, {"audioUrl", kAudio123}, {"action", "play"}}), true, ""},
      // Refused:
      {"no audio at all", dict({{"id", "123"}}), false, ""},
      {"audio of another id", dict({{"id", "123"}, {"audioUrl", kAudio456}}), false, ""},
      {"empty audioUrl is not replaced by url", dict({{"id", "123"}, {"audioUrl", ""}, {"url", kAudio123}}), false, ""},
      {"unknown source", dict({{"id", "123"}, {"audioUrl", kAudio123}, {"source", "youtube"}}), false, ""},
      {"numeric source", dict({{"id", "123"}, {"audioUrl", kAudio123}, {"source", 1}}), false, ""},
      {"null source", dict({{"id", "123"}, {"audioUrl", kAudio123}, {"source", nullptr}}), false, ""},
      {"id not a catalog id", dict({{"id", "0123"}, {"audioUrl", kAudio123}}), false, ""},
      {"numeric id", dict({{"id", 123}, {"audioUrl", kAudio123}}), false, ""},
      {"audio on another host",
       dict({{"id", "123"}, {"audioUrl", "https://other.example/music/audio/123/0123456789abcdef01234567.mp3"}}), false,
       ""},
      {"audioUrl not a text", dict({{"id", "123"}, {"audioUrl", true}}), false, ""},
  };
  for (const Case& c : kCases) {
    const std::optional<SavedTrack> track = SavedTrack::make(c.dictionary);
    // Fatal, so the first wrong row ends the test and the later rows do not run.
    ASSERT_EQ(track.has_value(), c.accepted) << c.what;
    if (track) {
      EXPECT_EQ(track->sourceUrl(), c.sourceUrl) << c.what;
    }
  }
  // Neither value is an object, so both give nullopt rather than an exception. The first merely
  // contains the text "id" as an element, and the second equals a valid id.
  EXPECT_FALSE(SavedTrack::make(Json::array({"id"})));  // not a dictionary
  EXPECT_FALSE(SavedTrack::make(Json("123")));
}

TEST(SavedTrackMake, CatalogRules) {
  struct Case {
    const char* what;
    Json dictionary;
    bool accepted;
  };
  // audioUrl must be present and empty. A "ref:" id must also match its page after the url is made
  // canonical: the www address with a trailing slash becomes kPage, and "ref:" + kPage equals
  // kRefID. The id itself is not normalized, so the www spelling inside it is refused. A bad page
  // url refuses the whole entry here, where a stream would just lose the page.
  const Case kCases[] = {
      {"numeric id, no url", dict({{"id", "123"}, {"source", "catalog"}, {"audioUrl", ""}}), true},
      {"numeric id with url", dict({{"id", "123"}, {"source", "catalog"}, {"audioUrl", ""}, {"url", kPage}}), true},
      {"reference with its page", dict({{"id", kRefID}, {"source", "catalog"}, {"audioUrl", ""}, {"url", kPage}}), true},
      {"reference, page on www with slash",
       dict({{"id", kRefID}, {"source", "catalog"}, {"audioUrl", ""}, {"url", "https://www.soundcloud.com/artist/song/"}}),
       true},
      // Refused:
      {"no audioUrl key", dict({{"id", "123"}, {"source", "catalog"}}), false},
      {"non-empty audioUrl", dict({{"id", "123"}, {"source", "catalog"}, {"audioUrl", kAudio123}}), false},
      {"local flag", dict({{"id", "123"}, {"source", "catalog"}, {"audioUrl", ""}, {"local", true}}), false},
      {"reference without page", dict({{"id", kRefID}, {"source", "catalog"}, {"audioUrl", ""}}), false},
      {"reference with empty page", dict({{"id", kRefID}, {"source", "catalog"}, {"audioUrl", ""}, {"url", ""}}), false},
      {"reference of another page",
       dict({{"id", kRefID}, {"source", "catalog"}, {"audioUrl", ""}, {"url", "https://soundcloud.com/a/other"}}), false},
      {"bad page url", dict({{"id", "123"}, {"source", "catalog"}, {"audioUrl", ""}, {"url", "https://x.example/a/b"}}),
       false},
      {"id neither form", dict({{"id", "abc"}, {"source", "catalog"}, {"audioUrl", ""}}), false},
      {"non-canonical reference id",
       dict({{"id", "ref:https://www.soundcloud.com/artist/song"}, {"source", "catalog"}, {"audioUrl", ""},
             {"url", kPage}}),
       false},
  };
  for (const Case& c : kCases) {
    const std::optional<SavedTrack> track = SavedTrack::make(c.dictionary);
    ASSERT_EQ(track.has_value(), c.accepted) << c.what;
    // Refused rows stop here, as the checks below read the track.
    if (!track) continue;
    EXPECT_TRUE(track->isCatalogReference()) << c.what;
    EXPECT_EQ(track->audioUrl(), "") << c.what;
    // Every accepted "url" here is kPage in some spelling; the canonical form is kept.
    EXPECT_EQ(track->sourceUrl(), c.dictionary.contains("url") ? kPage : "") << c.what;
  }
}

TEST(SavedTrackMake, LocalRules) {
  struct Case {
    const char* what;
    Json dictionary;
    bool accepted;
  };
  // Either source "local" or a Boolean true in local selects these rules, and the flag wins even
  // over source "x". The number 1 is no flag, so that row is judged as a stream and fails. url may
  // be missing or empty, but null does not count as missing.
  const Case kCases[] = {
      {"local source", dict({{"id", kLocalID}, {"source", "local"}, {"audioUrl", ""}}), true},
      {"local flag without source", dict({{"id", kLocalID}, {"local", true}, {"audioUrl", ""}}), true},
      {"local flag beats another source", dict({{"id", kLocalID}, {"local", true}, {"source", "x"}, {"audioUrl", ""}}),
       true},
      {"empty url", dict({{"id", kLocalID}, {"source", "local"}, {"audioUrl", ""}, {"url", ""}}), true},
      // Refused:
      {"null url", dict({{"id", kLocalID}, {"source", "local"}, {"audioUrl", ""}, {"url", nullptr}}), false},
      {"page url", dict({{"id", kLocalID}, {"source", "local"}, {"audioUrl", ""}, {"url", kPage}}), false},
      {"no audioUrl", dict({{"id", kLocalID}, {"source", "local"}}), false},
      {"audio url", dict({{"id", kLocalID}, {"source", "local"}, {"audioUrl", kAudio123}}), false},
      {"catalog id", dict({{"id", "123"}, {"local", true}, {"audioUrl", ""}}), false},
      {"upper-case uuid",
       dict({{"id", "local:0123ABCD-4567-89EF-0123-456789ABCDEF"}, {"source", "local"}, {"audioUrl", ""}}), false},
      {"local flag as number", dict({{"id", kLocalID}, {"local", 1}, {"audioUrl", ""}}), false},  // stream branch
  };
  for (const Case& c : kCases) {
    const std::optional<SavedTrack> track = SavedTrack::make(c.dictionary);
    ASSERT_EQ(track.has_value(), c.accepted) << c.what;
    if (track) {
      EXPECT_TRUE(track->isLocal()) << c.what;
    }
  }
  // A cover does not refuse a local dictionary the way a page url does; it is accepted and
  // dropped.
  const SavedTrack track =
      must(dict({{"id", kLocalID}, {"source", "local"}, {"audioUrl", ""}, {"cover", "https://c.example/x.jpg"}}));
  EXPECT_EQ(track.cover(), "");  // a local track never shows a cover
  EXPECT_EQ(track.sourceUrl(), "");
}

TEST(SavedTrackMake, CommonFieldsAreCappedAndClamped) {
  // Shows that the cap counts whole characters. The title has 301 of them in 903 bytes and must
  // keep 300, or 900 bytes. Counting code points would stop after 150 letters, and counting bytes
  // after 100, possibly splitting a letter.
  const std::string accented = "e\xcc\x81";  // one character, three bytes
  std::string longTitle;
  for (int i = 0; i < 301; ++i) longTitle += accented;
  // Each value lies just past its limit or above it, and make shortens or lowers it instead of
  // refusing the track: 301 characters to 300, 2001 to 2000, and 90000 to 86400.
  const SavedTrack track = must(dict({{"id", "123"},
                                      {"audioUrl", kAudio123},
                                      {"title", longTitle},
                                      {"artist", std::string(301, 'a')},
                                      {"cover", std::string(2001, 'c')},
                                      {"duration", 90000}}));
  EXPECT_EQ(track.title(), longTitle.substr(0, 300 * accented.size()));
  EXPECT_EQ(track.artist(), std::string(300, 'a'));
  EXPECT_EQ(track.cover(), std::string(2000, 'c'));
  EXPECT_EQ(track.duration(), 86400);

  struct Case {
    Json duration;
    double want;
  };
  // Values that are not numbers give 0 without conversion; otherwise true could pass as 1 and "12"
  // as 12. -3 is a number, but it is raised to the lower end of the range.
  const Case kDurations[] = {{12.5, 12.5}, {-3, 0}, {true, 0} /* Boolean */, {"12", 0} /* text */, {nullptr, 0}};
  for (const Case& c : kDurations) {
    EXPECT_EQ(must(dict({{"id", "123"}, {"audioUrl", kAudio123}, {"duration", c.duration}})).duration(), c.want)
        << c.duration.dump();
  }
  const SavedTrack empty = must(dict({{"id", "123"}, {"audioUrl", kAudio123}, {"title", ""}, {"artist", 5}}));
  EXPECT_EQ(empty.title(), "");   // an empty title stays empty
  EXPECT_EQ(empty.artist(), "");  // a number is no text
  // A title of the wrong type gets the same default as a missing one, unlike the empty title
  // above, which is kept.
  EXPECT_EQ(must(dict({{"id", "123"}, {"audioUrl", kAudio123}, {"title", 5}})).title(), "Без названия");
}

TEST(SavedTrackImported, LocalTrackForAStagedFile) {
  // Only this route gives a track its file extension; the same track built by make reports none.
  const std::optional<SavedTrack> track = SavedTrack::imported(kLocalID, "Песня", "Артист", 200, "flac");
  ASSERT_TRUE(track);
  EXPECT_TRUE(track->isLocal());
  EXPECT_EQ(track->fileExtension(), "flac");
  EXPECT_EQ(track->title(), "Песня");
  EXPECT_EQ(track->duration(), 200);
  EXPECT_EQ(track->stored()["fileExtension"], "flac");

  // Each call below changes one argument of an otherwise valid import, so each refusal belongs to
  // that argument. Nothing is corrected: an upper-case extension is not lowered, and a dot is not
  // stripped.
  EXPECT_FALSE(SavedTrack::imported(kLocalID, "t", "a", 200, "FLAC"));   // upper case
  EXPECT_FALSE(SavedTrack::imported(kLocalID, "t", "a", 200, "ogg"));    // not accepted
  EXPECT_FALSE(SavedTrack::imported(kLocalID, "t", "a", 200, ".mp3"));   // with a dot
  EXPECT_FALSE(SavedTrack::imported(kLocalID, "t", "a", 0, "mp3"));      // no length
  EXPECT_FALSE(SavedTrack::imported(kLocalID, "t", "a", 86401, "mp3"));  // too long
  // NaN compares false with every number, so a check written as "refuse if below or above" would
  // let it in. The range has to be tested as a condition that must hold.
  EXPECT_FALSE(SavedTrack::imported(kLocalID, "t", "a", std::numeric_limits<double>::quiet_NaN(), "mp3"));
  EXPECT_FALSE(SavedTrack::imported("123", "t", "a", 200, "mp3"));       // not a local id
  // The upper limit is included, so lengths above 0 and up to 86400 pass. make would clamp 86401,
  // but an import refuses it.
  EXPECT_TRUE(SavedTrack::imported(kLocalID, "t", "a", 86400, "mp3"));
}

TEST(SavedTrackForms, PageForm) {
  const SavedTrack stream = must(dict({{"id", "123"}, {"audioUrl", kAudio123}, {"url", kPage}, {"duration", 5}}));
  // Compared as text, which fixes the member order and number format too: the duration given as 5
  // is held as a double and written as 5.0.
  EXPECT_EQ(serializeJson(stream.object()),
            R"({"id":"123","title":"Без названия","artist":"","audioUrl":")" + kAudio123 +
                R"(","duration":5.0,"cover":"","source":"soundcloud","local":false,"url":")" + kPage + R"("})");

  const SavedTrack plain = must(dict({{"id", "123"}, {"audioUrl", kAudio123}}));
  // The page form leaves url out when there is no page, whereas the stored form writes it as empty
  // text.
  EXPECT_FALSE(plain.object().contains("url"));

  const std::optional<SavedTrack> local = SavedTrack::imported(kLocalID, "t", "a", 10, "mp3");
  ASSERT_TRUE(local);
  const Json page = local->object();
  EXPECT_EQ(page["local"], true);
  EXPECT_FALSE(page.contains("fileExtension"));
  // The page form parses back to the same track, without the extension.
  const SavedTrack back = must(page);
  // Tracks compare equal by id alone, so the round trip is checked on the JSON, where a lost or
  // altered field shows.
  EXPECT_EQ(back.object(), page);
  EXPECT_EQ(back.fileExtension(), std::nullopt);
  EXPECT_EQ(must(stream.object()).object(), stream.object());
}

TEST(SavedTrackForms, StoredFormRoundTrip) {
  const std::optional<SavedTrack> local = SavedTrack::imported(kLocalID, "t", "a", 10, "m4a");
  ASSERT_TRUE(local);
  const SavedTrack reference = must(dict({{"id", kRefID}, {"source", "catalog"}, {"audioUrl", ""}, {"url", kPage}}));
  const SavedTrack stream = must(dict({{"id", "123"}, {"audioUrl", kAudio123}, {"cover", "c"}}));

  const Json stored = SavedTrack::encodeList({*local, reference, stream});
  // The stored form has no local member, so source alone tells the kind when it is read back. It
  // adds fileExtension, which the page form withholds.
  EXPECT_EQ(serializeJson(stored[0]),
            R"({"id":")" + kLocalID +
                R"(","title":"t","artist":"a","audioUrl":"","duration":10.0,"cover":"","source":"local","fileExtension":"m4a","url":""})");
  EXPECT_FALSE(stored[2].contains("fileExtension"));
  EXPECT_EQ(stored[2]["url"], "");

  // Goes through real text rather than reusing the Json value, so writing and parsing are covered
  // as well.
  const std::optional<Json> reread = parseJson(serializeJson(stored), 8);
  ASSERT_TRUE(reread);
  const std::vector<SavedTrack> decoded = SavedTrack::decodeList(*reread);
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_EQ(decoded[0].fileExtension(), "m4a");
  for (std::size_t i = 0; i < decoded.size(); ++i) EXPECT_EQ(decoded[i].stored(), stored[i]) << i;
}

TEST(SavedTrackForms, StoredEntriesAreValidatedAgain) {
  Json entry = SavedTrack::encodeList({must(dict({{"id", "123"}, {"audioUrl", kAudio123}}))})[0];
  // Starts from a valid stream entry and spoils it in ways the reader mends: a missing source
  // becomes soundcloud, a null url means no page, 400 characters are cut to 300, and -1 is raised
  // to 0.
  entry.erase("source");
  entry["url"] = nullptr;
  entry["fileExtension"] = "mp3";  // ignored on a stream
  entry["title"] = std::string(400, 't');
  entry["duration"] = -1;
  const SavedTrack track = SavedTrack::fromStored(entry);
  EXPECT_EQ(track.source(), "soundcloud");
  EXPECT_EQ(track.fileExtension(), std::nullopt);
  EXPECT_EQ(track.title(), std::string(300, 't'));
  EXPECT_EQ(track.duration(), 0);

  entry["url"] = "https://x.example/a/b";  // no longer a canonical page: dropped
  EXPECT_EQ(SavedTrack::fromStored(entry).sourceUrl(), "");
}

TEST(SavedTrackForms, StoredDecodingErrors) {
  const std::optional<SavedTrack> local = SavedTrack::imported(kLocalID, "t", "a", 10, "mp3");
  ASSERT_TRUE(local);
  const Json good = local->stored();
  // Both helpers copy good before editing, so every row built with them differs from a valid entry
  // in one member and rows do not affect each other.
  const auto with = [&good](const char* key, Json value) {
    Json entry = good;
    entry[key] = std::move(value);
    return entry;
  };
  const auto without = [&good](const char* key) {
    Json entry = good;
    entry.erase(key);
    return entry;
  };
  struct Case {
    const char* what;
    Json entry;
    JsonDecodingError::Kind kind;
    std::string key;
    std::string description;  // "" when the reader's own text does not matter
  };
  using Kind = JsonDecodingError::Kind;
  // The kind tells the cases apart: missingKey for an absent member, valueNotFound for null,
  // typeMismatch for the wrong type, dataCorrupted for the right type with a refused value.
  // Reading is stricter than make, which gives a missing title its default and turns a Boolean
  // duration into 0. When the members decode but the track as a whole is refused, the error is
  // filed under "id" even if url caused it.
  const Case kCases[] = {
      {"missing title", without("title"), Kind::missingKey, "title", ""},
      {"missing cover", without("cover"), Kind::missingKey, "cover", ""},
      {"Boolean duration", with("duration", true), Kind::typeMismatch, "duration", ""},
      {"text duration", with("duration", "10"), Kind::typeMismatch, "duration", ""},
      {"null id", with("id", nullptr), Kind::valueNotFound, "id", ""},
      {"numeric source", with("source", 3), Kind::typeMismatch, "source", ""},
      {"local without extension", without("fileExtension"), Kind::missingKey, "fileExtension", ""},
      {"numeric extension", with("fileExtension", 3), Kind::typeMismatch, "fileExtension", ""},
      {"unknown extension", with("fileExtension", "ogg"), Kind::dataCorrupted, "fileExtension",
       "Invalid local audio format"},
      {"upper-case extension", with("fileExtension", "MP3"), Kind::dataCorrupted, "fileExtension",
       "Invalid local audio format"},
      {"local with a page url", with("url", kPage), Kind::dataCorrupted, "id", "Invalid stored track"},
      {"bad id", with("id", "local:nope"), Kind::dataCorrupted, "id", "Invalid stored track"},
      {"not an object", Json::array(), Kind::typeMismatch, "", ""},
  };
  for (const Case& c : kCases) {
    // Caught by hand because EXPECT_THROW cannot look at the kind and key. ADD_FAILURE is not
    // fatal, so the remaining rows still run.
    try {
      (void)SavedTrack::fromStored(c.entry);
      ADD_FAILURE() << c.what << " decoded";
    } catch (const JsonDecodingError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.what;
      EXPECT_EQ(error.key(), c.key) << c.what;
      if (!c.description.empty()) {
        EXPECT_EQ(std::string(error.what()), c.description) << c.what;
      }
    }
  }
}

TEST(SavedTrackForms, OneBadEntryFailsTheWholeList) {
  Json list = SavedTrack::encodeList({must(dict({{"id", "123"}, {"audioUrl", kAudio123}})),
                                      must(dict({{"id", "456"}, {"audioUrl", kAudio456}}))});
  EXPECT_EQ(SavedTrack::decodeList(list).size(), 2u);
  // The entry has id 456 but now points to audio of 123. The valid first entry is not returned on
  // its own: the list decodes completely or throws.
  list[1]["audioUrl"] = kAudio123;  // names another id than the entry's
  EXPECT_THROW((void)SavedTrack::decodeList(list), JsonDecodingError);
  EXPECT_THROW((void)SavedTrack::decodeList(Json::object()), JsonDecodingError);  // not a list
  // An empty list is valid input and gives no tracks, unlike the empty object above.
  EXPECT_TRUE(SavedTrack::decodeList(Json::array()).empty());
}

TEST(SavedTrackIdentity, SameCatalogIdentity) {
  const SavedTrack reference = must(dict({{"id", kRefID}, {"source", "catalog"}, {"audioUrl", ""}, {"url", kPage}}));
  // Has the same page as the resolved stream but a number as its id, to show that the shared page
  // alone does not join them.
  const SavedTrack numericReference =
      must(dict({{"id", "999"}, {"source", "catalog"}, {"audioUrl", ""}, {"url", kPage}}));
  const SavedTrack resolved = must(dict({{"id", "123"}, {"audioUrl", kAudio123}, {"url", kPage}}));
  const SavedTrack other = must(dict({{"id", "456"}, {"audioUrl", kAudio456}, {"url", kPage}}));
  const std::optional<SavedTrack> local = SavedTrack::imported(kLocalID, "t", "a", 10, "mp3");
  ASSERT_TRUE(local);

  struct Case {
    const char* what;
    // References to the locals above, which must outlive the table.
    const SavedTrack& a;
    const SavedTrack& b;
    bool same;
  };
  // Equal ids match. Otherwise the page counts only through a "ref:" id: kRefID names kPage, which
  // is the page of stream 123, so those two are one track. 999 and 123, or 123 and 456, share that
  // page too but stay different because neither id is a reference.
  const Case kCases[] = {
      {"reference and its resolved track", reference, resolved, true},
      {"equal ids", resolved, resolved, true},
      {"equal local ids", *local, *local, true},
      {"numeric reference and another id", numericReference, resolved, false},
      {"two streams with one page", resolved, other, false},
      {"local and reference", *local, reference, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.a.sameCatalogIdentity(c.b), c.same) << c.what;
    // The relation must not depend on which track is asked, so each pair is tried both ways.
    EXPECT_EQ(c.b.sameCatalogIdentity(c.a), c.same) << c.what << " (reversed)";
  }
  // The right side has no page, so equality here shows that the differing url is ignored.
  EXPECT_TRUE(resolved == must(dict({{"id", "123"}, {"audioUrl", kAudio123}})));  // compared by id
}

}  // namespace
}  // namespace harmonova
