/*
 * Sends hand-built Calls through dispatch_command and checks which names are taken, how arguments
 * are decoded and which text comes back. A Call carries a shared Capture as its Responder, and the
 * test blocks on that Capture until the answer arrives, from whichever thread gives it. States
 * have to be in the registry before a command that needs them is sent; Harness registers four and
 * leaves out PlaybackServer, which one test relies on and another makes up for. The Decode tests
 * skip dispatch and call decode_value directly, so a wrong message can be traced to the decoder or
 * to the text wrapped around it.
 */
#include "dispatch/dispatch.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "commands/downloads.hpp"
#include "commands/keys.hpp"
#include "commands/upload.hpp"
#include "dispatch/command_table.hpp"
#include "folder_sync/state.hpp"
#include "platform/keyring.hpp"
#include "playback/server_state.hpp"

namespace velmor {
namespace {

// A Responder the test can wait on. One mutex guards both the count and the result, since the
// answer may be given on another thread than the one that waits.
class Capture final : public Responder {
 public:
  void respond(CommandResult result) override {
    std::lock_guard lock(mutex_);
    // The count rises under the same lock that stores the result, so a waiter that sees it above 0
    // also finds result_ filled. Counting, rather than setting a flag, lets a test notice a
    // command that answers twice.
    ++count_;
    result_ = std::move(result);
    done_.notify_all();
  }
  CommandResult wait() {
    std::unique_lock lock(mutex_);
    // The predicate also covers an answer given before wait() was called, when the notification
    // has already gone by. There is no time limit: a command that does not answer hangs the test
    // here.
    done_.wait(lock, [&] { return count_ > 0; });
    return *result_;
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int count_ = 0;
  std::optional<CommandResult> result_;
};

// Everything a command can reach in these tests, held in memory. app keeps plain pointers to the
// other members, so a Harness has to stay where it was built; a copy's app would still point into
// the first one.
struct Harness {
  StateRegistry states;
  BlockingPool pool{4};
  AppHandle app;
  Harness() {
    app.states = &states;
    app.blocking = &pool;
    states.add(std::make_shared<KeysState>());
    states.add(std::make_shared<DownloadsState>());
    states.add(std::make_shared<UploadState>());
    states.add(std::make_shared<FolderSyncState>());
    // The constructor body runs after all members are built, so keyring can be used here although
    // it is declared further down.
    app.keyring = &keyring;
  }
  MemoryKeyring keyring;
  // The first value says whether the name was taken as a command at all, the second is its answer.
  // An untaken call is not waited for, because nothing would wake wait(); the empty failure only
  // fills the pair.
  std::pair<bool, CommandResult> call(std::string name, Json args) {
    auto capture = std::make_shared<Capture>();
    // The Call is moved away below, so capture keeps its own share of the Responder for reading
    // the result.
    Call c{.name = std::move(name), .payload = std::move(args), .responder = capture};
    bool handled = dispatch_command(app, std::move(c));
    if (!handled) return {false, fail("")};
    auto result = capture->wait();
    EXPECT_EQ(capture->count(), 1);
    return {true, result};
  }
};

TEST(Dispatch, TheTableHoldsTheProgramsCommandsOnce) {
  auto names = command_names();
  // Adding or removing a command means changing this number. The set drops repeats, so equal sizes
  // below mean that no name is in the table twice.
  EXPECT_EQ(names.size(), 41u);
  std::set<std::string_view> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  for (auto n : names) {
    // debug_log, with 9 characters, sits on the lower bound. A new command with a name shorter
    // than 9 or longer than 23 characters fails here until the bounds are moved with it.
    EXPECT_GE(n.size(), 9u) << n;
    EXPECT_LE(n.size(), 23u) << n;
  }
}

// Folder sync's calls share one record and keep their order on the second lane; its three walks of
// whole folders may be passed by later calls; everything else runs in turn.
TEST(Dispatch, EachCommandNamesItsLane) {
  for (std::string_view name : command_names()) {
    SCOPED_TRACE(name);
    // For example debug_log gives in_turn, folder_sync_start gives own_walk and folder_sync_forget
    // gives own. A new folder_sync_ command is expected on own unless it is added to the three
    // names here.
    CallLane expected = !name.starts_with("folder_sync_") ? CallLane::in_turn
                        : (name == "folder_sync_start" || name == "folder_sync_add" || name == "folder_sync_preview")
                            ? CallLane::own_walk
                            : CallLane::own;
    EXPECT_EQ(command_lane(name), expected);
  }
  // The prefix alone does not earn a lane: a name outside the table falls back to in_turn even
  // when it begins with folder_sync_.
  EXPECT_EQ(command_lane("folder_sync_unknown"), CallLane::in_turn);
  EXPECT_EQ(command_lane("plugin:dialog|open"), CallLane::in_turn);
}

TEST(Dispatch, MatchesNamesExactly) {
  Harness h;
  // These miss by letter case, by a space at either end, by a letter too few or too many, or by a
  // prefix. None may be trimmed or folded into a real command.
  for (const char* name : {"Debug_log", "debug_log ", " debug_log", "debug_lo", "debug_logs", "DEBUG_LOG",
                           "folder_sync_local_file", "x", "folder_sync_local_filesx", "plugin:debug_log"}) {
    EXPECT_FALSE(h.call(name, Json::object()).first) << name;
  }
  EXPECT_TRUE(h.call("debug_log", {{"message", "x"}}).first);
}

TEST(Dispatch, ArgumentMessagesNameTheCommandAndKey) {
  Harness h;
  struct Case {
    const char* command;
    Json args;
    std::optional<std::string> error;  // none: succeeds
  };
  // The rows fix the exact wording. An unknown key such as extra is ignored, while an absent key
  // and a null one get different messages. List items count from 0, so the 2 in ["a", 2] is item
  // 1. device_info answers an empty object but refuses an empty array, so the payload's type is
  // checked before its contents.
  const Case cases[] = {
      {"debug_log", {{"message", "x"}, {"extra", 1}}, std::nullopt},
      {"debug_log", Json::object(), "Command debug_log is missing the required argument \"message\""},
      {"debug_log", {{"message", 5}},
       "Argument \"message\" of command debug_log is invalid: expected a string, found a number"},
      {"debug_log", {{"message", nullptr}},
       "Argument \"message\" of command debug_log is invalid: expected a string, found null"},
      {"keys_prepare_setup", {{"userId", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"reset", "yes"}},
       "Argument \"reset\" of command keys_prepare_setup is invalid: expected a boolean, found a string"},
      {"folder_sync_done", {{"userId", "u"}, {"path", "/p"}, {"size", -1}, {"trackId", nullptr}},
       "Argument \"size\" of command folder_sync_done is invalid: expected an unsigned integer, found a negative number"},
      {"folder_sync_forget", {{"userId", "u"}, {"paths", {"a", 2}}},
       "Argument \"paths\" of command folder_sync_forget is invalid: item 1: expected a string, found a number"},
      {"device_info", Json::array(), "Command device_info expects a JSON object of arguments"},
  };
  for (const auto& c : cases) {
    auto [handled, result] = h.call(c.command, c.args);
    EXPECT_TRUE(handled) << c.command;
    if (c.error) {
      // ASSERT ends the test here, so error() is not read from a result that holds a value.
      ASSERT_FALSE(result.has_value()) << c.command << " " << c.args.dump();
      EXPECT_EQ(result.error(), *c.error);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      // The one row without an error is debug_log, whose answer is a JSON null. std::get throws if
      // the answer holds something other than Json.
      EXPECT_TRUE(std::get<Json>(*result).is_null());
    }
  }
}

TEST(Dispatch, DiagnosticsAnswer) {
  Harness h;
  EXPECT_TRUE(std::get<Json>(*h.call("debug_selftest_stream", Json::object()).second).is_null());
  auto info = std::get<Json>(*h.call("device_info", Json::object()).second);
  ASSERT_EQ(info.size(), 4u);
  // "arch" sorts before "os", so this holds only while Json keeps members in the order they were
  // added; a sorted object would fail here.
  EXPECT_EQ(info.begin().key(), "os");
  EXPECT_EQ(info["arch"], "x86_64");
}

TEST(Dispatch, LongCommandsAnswerLaterWithTheirDecodingFailure) {
  Harness h;
  // The payload lacks "args", so decoding fails before any download can begin. The call still
  // counts as handled: that flag tells that the name is known, not that the command succeeded.
  auto [handled, result] = h.call("download_track", Json::object());
  EXPECT_TRUE(handled);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Command download_track is missing the required argument \"args\"");
}

TEST(Dispatch, AMissingStateIsReportedNotDereferenced) {
  Harness h;
  // Harness registers no PlaybackServer, so the lookup for this command comes back empty; the
  // answer names the missing type.
  auto [handled, result] = h.call("playback_clear", Json::object());
  EXPECT_TRUE(handled);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Command playback_clear needs PlaybackServer, which is not available");
}

TEST(Dispatch, RawBodiesOnlyWhereExpected) {
  Harness h;
  auto capture = std::make_shared<Capture>();
  // Built by hand because Harness::call only takes Json. Bytes sent to a command that wants JSON
  // get the same text as a JSON value that is not an object.
  Call raw{.name = "debug_log", .payload = Bytes{1, 2}, .responder = capture};
  EXPECT_TRUE(dispatch_command(h.app, std::move(raw)));
  EXPECT_EQ(capture->wait().error(), "Command debug_log expects a JSON object of arguments");
}

TEST(StateRegistry, RefusesASecondStateOfOneType) {
  StateRegistry registry;
  EXPECT_EQ(registry.get<KeysState>(), nullptr);
  auto first = std::make_shared<KeysState>();
  // add reports a refusal by returning false and keeps the state it already has, so whoever
  // fetched the first pointer goes on sharing one state with later callers.
  EXPECT_TRUE(registry.add(first));
  EXPECT_FALSE(registry.add(std::make_shared<KeysState>()));
  EXPECT_EQ(registry.get<KeysState>(), first);
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

TEST(Decode, IdArgumentsInEveryAcceptedFormAndNoOther) {
  const Uuid id = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  struct Case {
    Json value;
    std::optional<std::string> error;  // none: decodes to `id`
  };
  // Letter case is free, and the dashes may be left out of a bare id. Braces and the urn:uuid:
  // prefix go with the dashed form; the prefix before 32 plain digits is refused. A value that is
  // not a string fails on its type, with a different text from that of a bad id.
  const Case cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", {}},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", {}},
      {"0f8fad5bd9cb469fa16570867728950e", {}},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", {}},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", {}},
      {"", "Invalid id"},
      {"nope", "Invalid id"},
      {"0f8fad5b", "Invalid id"},
      {"0f8fad5b-d9cb-469f-a165-70867728950", "Invalid id"},     // a digit short
      {"0f8fad5b-d9cb-469f-a165-70867728950e0", "Invalid id"},   // a digit over
      {"0f8fad5bd-9cb-469f-a165-70867728950e", "Invalid id"},    // a dash moved
      {"0f8fad5g-d9cb-469f-a165-70867728950e", "Invalid id"},    // not hex
      {" 0f8fad5b-d9cb-469f-a165-70867728950e", "Invalid id"},   // white space is not trimmed
      {"{0f8fad5b-d9cb-469f-a165-70867728950e", "Invalid id"},   // one brace
      {"urn:uuid:0f8fad5bd9cb469fa16570867728950e", "Invalid id"},
      {5, "expected a string, found a number"},
      {nullptr, "expected a string, found null"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_value<Uuid>(c.value);
    if (!c.error) {
      ASSERT_TRUE(decoded.has_value()) << c.value.dump();
      EXPECT_EQ(*decoded, id) << c.value.dump();
    } else {
      ASSERT_FALSE(decoded.has_value()) << c.value.dump();
      EXPECT_EQ(decoded.error(), *c.error) << c.value.dump();
    }
    // A late id keeps a bad string for the command to answer at its point, and refuses the rest alike.
    auto late = decode_value<LateId>(c.value);
    // For example "nope" gives a LateId with no id and the text "nope", while the number 5 gives
    // no LateId at all.
    EXPECT_EQ(late.has_value(), c.value.is_string()) << c.value.dump();
    if (late) {
      EXPECT_EQ(late->id.has_value(), !c.error) << c.value.dump();
      EXPECT_EQ(late->text, c.value.get<std::string>());
    }
  }
  // Inside records and lists an invalid id is still the whole answer; other errors say where.
  EXPECT_EQ(decode_value<std::vector<Uuid>>(Json{"nope"}).error(), "Invalid id");
  // Json{1} is the list [1], so the wrong type is reported with its index, 0.
  EXPECT_EQ(decode_value<std::vector<Uuid>>(Json{1}).error(), "item 0: expected a string, found a number");
}

TEST(Dispatch, AnIdArgumentThatIsNotOneAnswersInvalidIdBeforeTheCommandRuns) {
  Harness h;
  // Without this the playback_open rows could end in the missing-state answer instead of the one
  // under test.
  h.states.add(std::make_shared<PlaybackServer>());
  const std::string good = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // Shaped well enough to decode, so that in the rows using it the bad id is what decides the
  // answer.
  const Json encryption = {{"encryptionVersion", 1},  {"keyId", good},       {"fileId", good},
                           {"chunkSize", 65536},      {"plaintextSize", 0},  {"wrappedFileKey", "AAAA"}};
  const Json local = {{"kind", "local"}, {"file", "a.velm"}};
  struct Case {
    const char* command;
    Json args;
  };
  // The bad id stands at the top level in some rows and inside "args" in others, and the answer is
  // the same bare text without command or argument name. In keys_restore the salt "!" is not
  // base64 either, so that row also shows that the id's error wins.
  const Case cases[] = {
      {"dedupe_tag", {{"userId", "nope"}, {"fingerprint", std::string(64, 'a')}}},
      {"keys_local_id", {{"userId", "nope"}}},
      {"keys_public_key", {{"userId", ""}}},
      {"keys_prepare_setup", {{"userId", "nope"}, {"reset", false}}},
      {"keys_commit_setup", {{"userId", "nope"}}},
      {"keys_finish_setup", {{"userId", "nope"}}},
      {"keys_restore",
       {{"userId", "nope"}, {"phrase", "x"}, {"keyId", good}, {"recoverySalt", "!"}, {"recoveryWrappedAccountKey", "!"}}},
      {"keys_link_finish", {{"userId", good}, {"requestId", "nope"}, {"keyId", good}, {"wrappedAccountKey", "AAAA"}}},
      {"grants_wrap", {{"userId", "nope"}, {"items", Json::array()}}},
      {"downloads_list", {{"userId", "nope"}}},
      {"download_remove", {{"userId", "nope"}, {"trackId", "T"}}},
      {"download_track",
       {{"args", {{"userId", good}, {"trackId", "nope"}, {"url", "https://x/"}, {"file", "a.velm"}, {"track", {}}}}}},
      {"web_copy_upload",
       {{"args",
         {{"userId", good}, {"trackId", "nope"}, {"source", local}, {"encryption", encryption}, {"path", "p"},
          {"contentType", "audio/mpeg"}, {"supabaseUrl", "https://x"}, {"anonKey", "k"}, {"accessToken", "a"}}}}},
      {"playback_open", {{"args", {{"userId", "me"}, {"trackId", good}, {"source", local}}}}},
      {"playback_open", {{"args", {{"userId", good}, {"trackId", ""}, {"source", local}}}}},
  };
  for (const auto& c : cases) {
    auto [handled, result] = h.call(c.command, c.args);
    EXPECT_TRUE(handled) << c.command;
    ASSERT_FALSE(result.has_value()) << c.command;
    EXPECT_EQ(result.error(), "Invalid id") << c.command;
  }
  // None of the rows may leave an item behind, the key setup commands included.
  EXPECT_EQ(h.keyring.size(), 0u);
}

TEST(Decode, Base64FieldsBecomeBytesInTheCanonicalFormOnly) {
  struct Case {
    Json value;
    std::optional<Bytes> bytes;
    std::string error;
  };
  // AAF= would yield the bytes 0 and 1 just like AAE=, but its two left-over bits are 01 instead
  // of 00. Taking both would let two texts stand for the same bytes, so only the form with zero
  // bits passes.
  const Case cases[] = {
      {"AAEC/w==", Bytes{0, 1, 2, 255}, ""},
      {"", Bytes{}, ""},
      {"AAEC/w", std::nullopt, "expected standard base64"},    // padding left out
      {"AAEC_w==", std::nullopt, "expected standard base64"},  // the URL alphabet
      {"AAE=\n", std::nullopt, "expected standard base64"},
      {"AAF=", std::nullopt, "expected standard base64"},      // bits after the last byte
      {12, std::nullopt, "expected a string, found a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto decoded = decode_value<Base64Bytes>(c.value);
    if (c.bytes) {
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      EXPECT_EQ(decoded->bytes, *c.bytes);
    } else {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error(), c.error);
    }
  }
  const Json record = {{"key", "no!"}};
  Fields f(record);
  // The returned value is not needed: the failure stays in Fields, and error() puts the field's
  // name before the decoder's text.
  f.get<Base64Bytes>("key");
  EXPECT_EQ(f.error(), "field \"key\": expected standard base64");
}

// The JSON library stores a signed C++ integer as signed and a parsed 7 as unsigned. A decoder
// that accepted only the unsigned kind would refuse the first of these.
TEST(Decode, UnsignedIntegersWhicheverWayTheJsonHoldsThem) {
  EXPECT_EQ(decode_value<std::uint64_t>(Json(std::int64_t{7})).value(), 7u);   // built in C++
  EXPECT_EQ(decode_value<std::uint64_t>(Json::parse("7")).value(), 7u);       // parsed from a page
  EXPECT_FALSE(decode_value<std::uint64_t>(Json(-1)).has_value());
  EXPECT_FALSE(decode_value<std::uint64_t>(Json(7.5)).has_value());
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// The raw-body command answers in its own order even when a JSON object arrives instead of bytes.
TEST(Dispatch, RawBodyCommandChecksTokenBeforeBody) {
  StateRegistry states;
  states.add(std::make_shared<UploadState>());
  AppHandle app;
  // Only the states are set: both answers below have to come without a pool or a keyring.
  app.states = &states;
  auto send = [&](Headers headers) {
    auto capture = std::make_shared<Capture>();
    EXPECT_TRUE(dispatch_command(app, Call{.name = "upload_append", .payload = Json::object(),
                                           .headers = std::move(headers), .responder = capture}));
    return capture->wait();
  };
  // The object payload is wrong for this command in both calls, yet neither answer mentions it.
  // Without the header the token is missing; with a token that belongs to no upload the lookup
  // fails, and that too comes before the body is looked at.
  EXPECT_EQ(send({}).error(), "Missing upload token");
  EXPECT_EQ(send({{"x-upload-token", "0123456789abcdef0123456789abcdef"}}).error(), "Unknown upload");
}

// A body read as it arrives is for raw-body commands only; none other reads a byte of it.
TEST(Dispatch, OnlyRawBodyCommandsTakeABodyStream) {
  // Hands out no bytes and only counts how often it is asked.
  struct CountingBody final : BodyStream {
    std::ptrdiff_t read(std::span<std::uint8_t>) override {
      ++reads;
      return 0;
    }
    int reads = 0;
  };
  StateRegistry states;
  states.add(std::make_shared<UploadState>());
  AppHandle app;
  app.states = &states;
  auto body = std::make_shared<CountingBody>();
  auto send = [&](std::string name) {
    auto capture = std::make_shared<Capture>();
    EXPECT_TRUE(dispatch_command(app, Call{.name = name, .responder = capture, .body_stream = body}));
    return capture->wait();
  };
  // upload_cancel wants JSON and is refused for the kind of body it got. upload_append does take a
  // stream, but stops at the missing token header first.
  EXPECT_EQ(send("upload_cancel").error(), "Command upload_cancel expects a JSON object of arguments");
  EXPECT_EQ(send("upload_append").error(), "Missing upload token");
  // Both calls shared this one body, so a single check covers them.
  EXPECT_EQ(body->reads, 0);
}

}  // namespace
}  // namespace velmor
